#pragma once
// A response body that arrives in the pieces a test gives, one piece per turn of the event loop, and then ends
// (or, when asked, stays open). Stands in for a network reply without a server.

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QTimer>

#include <cstring>

namespace quarlend::assistant::testing {

class ScriptedBody : public QNetworkReply {
public:
    explicit ScriptedBody(QList<QByteArray> pieces, bool endsAfterPieces = true)
        : pieces_(std::move(pieces))
        , ends_(endsAfterPieces)
    {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QTimer::singleShot(0, this, [this] { deliver(); });
    }

    void abort() override
    {
        if (isFinished())
            return;
        setError(OperationCanceledError, QStringLiteral("Operation canceled"));
        end();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return buffer_.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, buffer_.size());
        std::memcpy(data, buffer_.constData(), size_t(count));
        buffer_.remove(0, count);
        return count;
    }

private:
    void deliver()
    {
        if (isFinished())
            return;
        if (pieces_.isEmpty()) {
            if (ends_)
                end();
            return;
        }
        buffer_ += pieces_.takeFirst();
        Q_EMIT readyRead();
        QTimer::singleShot(0, this, [this] { deliver(); });
    }
    void end()
    {
        setFinished(true);
        Q_EMIT readChannelFinished();
        Q_EMIT finished();
    }

    QList<QByteArray> pieces_;
    bool ends_;
    QByteArray buffer_;
};

} // namespace quarlend::assistant::testing
