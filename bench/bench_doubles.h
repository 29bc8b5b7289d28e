#pragma once
// What several benchmarks stand in for: secret stores that need no keyring, and an assistant provider that streams
// a long answer made of prose and T-SQL in many small pieces.

#include "assistant/assistant_service.h"
#include "core/identity/os_secret_store.h"

#include <QHash>
#include <QStringList>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace quarlend::bench {

// Keeps secrets in memory, for runs whose sign-ins come from many threads.
class MemorySecretStore : public core::ISecretStore {
public:
    std::optional<QString> get(const QString& name) override
    {
        std::lock_guard guard(lock_);
        return secrets_.contains(name) ? std::optional<QString>(secrets_.value(name)) : std::nullopt;
    }
    void set(const QString& name, const QString& value) override
    {
        std::lock_guard guard(lock_);
        secrets_.insert(name, value);
    }
    bool remove(const QString& name) override
    {
        std::lock_guard guard(lock_);
        return secrets_.remove(name) > 0;
    }

private:
    std::mutex lock_;
    QHash<QString, QString> secrets_;
};

// The provider's key is always at hand.
class KeyStore : public core::ISecretStore {
public:
    std::optional<QString> get(const QString&) override { return QStringLiteral("key"); }
    void set(const QString&, const QString&) override {}
    bool remove(const QString&) override { return false; }
};

// Prose with inline code and fenced blocks of T-SQL, as answers come, cut to `size` characters.
inline QString makeAnswer(qsizetype size)
{
    QString answer;
    for (int i = 0; answer.size() < size; ++i) {
        answer += QStringLiteral("Step ") + QString::number(i)
                  + QStringLiteral(": the table `dbo.Orders` holds the rows that the report reads, so the query "
                                   "filters on `OrderDate` first and joins `dbo.Customers` on its key. An index on "
                                   "the date keeps it fast on every database of the list.\n\n```sql\n");
        for (int line = 0; line < 12; ++line)
            answer += QStringLiteral("SELECT o.OrderId, o.OrderDate, c.Name FROM dbo.Orders AS o JOIN dbo.Customers "
                                     "AS c ON c.Id = o.CustomerId WHERE o.OrderDate >= '2026-01-")
                      + QString::number(line + 10) + QStringLiteral("';\n");
        answer += QStringLiteral("```\n\n");
    }
    return answer.left(size);
}

// Prose with inline code and no fenced block, in paragraphs, cut to `size` characters.
inline QString makeProse(qsizetype size)
{
    QString prose;
    for (int i = 0; prose.size() < size; ++i)
        prose += QStringLiteral("Step ") + QString::number(i)
                 + QStringLiteral(": the table `dbo.Orders` holds the rows that the report reads, so the query filters "
                                  "on `OrderDate` first and joins `dbo.Customers` on its key. An index on the date "
                                  "keeps it fast on every database of the list.\n\n");
    return prose.left(size);
}

// The answer in `count` pieces of one size (the last may be shorter).
inline QStringList pieces(const QString& answer, int count)
{
    QStringList out;
    const qsizetype size = (answer.size() + count - 1) / count;
    for (qsizetype at = 0; at < answer.size(); at += size)
        out.append(answer.mid(at, size));
    return out;
}

// Streams its pieces, each after a turn of the event loop, as a provider's pieces come.
class PiecesProvider : public assistant::IAssistantProvider {
public:
    // The whole answer is joined here, before it streams: a provider grows it piece by piece as they come, and
    // never joins it all at once after the last one.
    explicit PiecesProvider(QStringList pieces) : pieces_(std::move(pieces)), text_(pieces_.join(QString())) {}

    QCoro::Task<assistant::AssistantReply> askAsync(assistant::AssistantSettings, QString, QString,
                                                    QList<assistant::AssistantMessage>, QList<assistant::AssistantAction>,
                                                    assistant::AssistantTextCallback onText,
                                                    platform::CancelToken) override
    {
        for (const QString& piece : pieces_) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await onText(piece);
        }
        assistant::AssistantReply reply;
        reply.text = text_;
        reply.model = QStringLiteral("bench");
        co_return reply;
    }

    QCoro::Task<QList<assistant::AssistantModel>> listModelsAsync(assistant::AssistantSettings, QString,
                                                                  platform::CancelToken) override
    {
        co_return QList<assistant::AssistantModel>{};
    }

private:
    QStringList pieces_;
    QString text_;
};

} // namespace quarlend::bench
