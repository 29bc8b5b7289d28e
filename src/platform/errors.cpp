#include "platform/errors.h"

#include <cstdlib>

#include <execinfo.h>

namespace quarlend::platform {

namespace {
constexpr int maxStackDepth = 64;
}

Error::Error(QString message, std::exception_ptr inner)
    : message_(std::move(message)), utf8_(message_.toStdString()), inner_(std::move(inner))
{
    void* frames[maxStackDepth];
    const int depth = ::backtrace(frames, maxStackDepth);
    // Where the failure was made begins with this constructor's caller; the frames before it are this
    // constructor's own and, in a sanitizer build, the sanitizer's.
    void* const caller = __builtin_return_address(0);
    int first = 0;
    while (first < depth && frames[first] != caller)
        ++first;
    if (first == depth)
        first = 0;
    stack_.assign(frames + first, frames + depth);
}

QStringList Error::stackTrace() const
{
    QStringList lines;
    if (stack_.empty())
        return lines;
    char** names = ::backtrace_symbols(stack_.data(), int(stack_.size()));
    if (!names)
        return lines;
    for (std::size_t i = 0; i < stack_.size(); ++i)
        lines << QString::fromLocal8Bit(names[i]);
    std::free(names);
    return lines;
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
