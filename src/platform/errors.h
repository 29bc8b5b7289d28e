#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace quarlend::platform {

// Base of every failure the tool raises. The message is shown to the user as it is;
// the inner failure keeps what caused it.
//
// A failure remembers where it was made (the return addresses of the calls that led to it), so that a crash
// report can tell what the program was doing. Taking them is cheap; naming them is left to stackTrace().
class Error : public std::exception {
public:
    explicit Error(QString message, std::exception_ptr inner = nullptr);

    const char* what() const noexcept override;
    const QString& message() const noexcept { return message_; }
    std::exception_ptr inner() const noexcept { return inner_; }

    // The calls that led to this failure, innermost first, one per line as the system's backtrace_symbols names
    // them (program or library, symbol and offset when known, address). Empty when none could be taken.
    QStringList stackTrace() const;

private:
    QString message_;
    std::string utf8_;
    std::exception_ptr inner_;
    std::vector<void*> stack_;
};

class InvalidOperationError : public Error {
public:
    using Error::Error;
};

class ArgumentError : public Error {
public:
    ArgumentError(QString message, QString paramName, std::exception_ptr inner = nullptr);
    const QString& paramName() const noexcept { return paramName_; }

private:
    QString paramName_;
};

class IoError : public Error {
public:
    using Error::Error;
};

class FileNotFoundError : public IoError {
public:
    FileNotFoundError(QString message, QString fileName, std::exception_ptr inner = nullptr);
    const QString& fileName() const noexcept { return fileName_; }

private:
    QString fileName_;
};

class AccessDeniedError : public Error {
public:
    using Error::Error;
};

class HttpRequestError : public Error {
public:
    HttpRequestError(QString message, std::optional<int> statusCode = std::nullopt,
                     std::exception_ptr inner = nullptr);
    std::optional<int> statusCode() const noexcept { return statusCode_; }

private:
    std::optional<int> statusCode_;
};

class TimeoutError : public Error {
public:
    using Error::Error;
};

// A JSON text that cannot be read as expected. Line and column are 1-based; the column counts bytes.
class JsonError : public Error {
public:
    JsonError(QString message, QString path, qint64 line, qint64 bytePositionInLine,
              std::exception_ptr inner = nullptr);
    const QString& path() const noexcept { return path_; }
    qint64 line() const noexcept { return line_; }
    qint64 bytePositionInLine() const noexcept { return bytePositionInLine_; }

private:
    QString path_;
    qint64 line_;
    qint64 bytePositionInLine_;
};

// Raised when a cancel token fires. Never reported to the user as a failure.
class OperationCancelledError : public Error {
public:
    explicit OperationCancelledError(QString message = QStringLiteral("The operation was canceled."),
                                     std::exception_ptr inner = nullptr);
};

// The message of a caught failure: ours as they are, standard ones by what(), anything else as unknown.
QString messageOf(const std::exception_ptr& failure);

} // namespace quarlend::platform
