#include "platform/utf8_text.h"

#include <QStringDecoder>

namespace quarlend::platform {

QString textFromUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace quarlend::platform
