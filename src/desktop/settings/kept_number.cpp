#include "desktop/settings/kept_number.h"

#include "desktop/settings/store_file.h"
#include "platform/errors.h"
#include "platform/number_text.h"
#include "platform/store_reading.h"

#include <QRegularExpression>

#include <charconv>

namespace quarlend::desktop {

namespace {

constexpr qint64 MaxLength = 256;

std::optional<double> invariantNumber(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QByteArray digits = text.toLatin1();
    const char* first = digits.constData() + (digits.startsWith('+') ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(first, digits.constData() + digits.size(), value);
    if (error != std::errc() || end != digits.constData() + digits.size())
        return std::nullopt; // out of range too
    return value;
}

} // namespace

std::optional<double> KeptNumber::read(const QString& file)
{
    // Nothing longer holds a number, and the file is read on the window's thread.
    const auto read = platform::StoreReading::read(
        file, [](const QByteArray& text) { return invariantNumber(QString::fromUtf8(text).trimmed()); }, MaxLength);
    return read.value.value_or(std::nullopt);
}

void KeptNumber::write(const QString& file, double value)
{
    try {
        // A file that could not be read may hold what the next start can read again: the write is refused.
        platform::StoreReading::refuseWrite(file, QString());
        StoreFile::write(file, platform::doubleText(value));
    } catch (const platform::Error&) {
    }
}

} // namespace quarlend::desktop
