#include "platform/errors.h"

namespace quarlend::platform {

Error::Error(QString message, std::exception_ptr inner)
    : message_(std::move(message)), utf8_(message_.toStdString()), inner_(std::move(inner))
{
}

const char* Error::what() const noexcept
{
    return utf8_.c_str();
}

ArgumentError::ArgumentError(QString message, QString paramName, std::exception_ptr inner)
    : Error(std::move(message), std::move(inner)), paramName_(std::move(paramName))
{
}

FileNotFoundError::FileNotFoundError(QString message, QString fileName, std::exception_ptr inner)
    : IoError(std::move(message), std::move(inner)), fileName_(std::move(fileName))
{
}

HttpRequestError::HttpRequestError(QString message, std::optional<int> statusCode, std::exception_ptr inner)
    : Error(std::move(message), std::move(inner)), statusCode_(statusCode)
{
}

JsonError::JsonError(QString message, QString path, qint64 line, qint64 bytePositionInLine,
                     std::exception_ptr inner)
    : Error(std::move(message), std::move(inner)), path_(std::move(path)), line_(line),
      bytePositionInLine_(bytePositionInLine)
{
}

OperationCancelledError::OperationCancelledError(QString message, std::exception_ptr inner)
    : Error(std::move(message), std::move(inner))
{
}

QString messageOf(const std::exception_ptr& failure)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure.");
    }
}

} // namespace quarlend::platform
