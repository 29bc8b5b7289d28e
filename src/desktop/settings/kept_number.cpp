#include "desktop/settings/kept_number.h"

#include "desktop/settings/store_file.h"
#include "platform/errors.h"
#include "platform/number_text.h"
#include "platform/text_file.h"

#include <QFileInfo>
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
    std::optional<QString> failure;
    return read(file, failure);
}

std::optional<double> KeptNumber::read(const QString& file, std::optional<QString>& failure)
{
    // Until the number is first kept there is no file, and the first failure a process throws is slow. A folder or
    // anything else that is no file counts as no file.
    const QFileInfo info(file);
    if (!info.isFile())
        return std::nullopt;
    // Nothing longer holds a number, and the file is read on the window's thread.
    if (info.size() > MaxLength)
        return std::nullopt;
    try {
        return invariantNumber(platform::readTextFile(file).trimmed());
    } catch (const platform::IoError& error) {
        failure = error.message();
    } catch (const platform::AccessDeniedError& error) {
        failure = error.message();
    }
    return std::nullopt;
}

void KeptNumber::write(const QString& file, double value)
{
    try {
        StoreFile::write(file, platform::doubleText(value));
    } catch (const platform::IoError&) {
    } catch (const platform::AccessDeniedError&) {
    }
}

} // namespace quarlend::desktop
