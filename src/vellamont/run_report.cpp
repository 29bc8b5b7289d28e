#include "vellamont/run_report.h"

#include "vellamont/count_text.h"


#include <cstdlib>

namespace quarlend::vellamont {

namespace {

QString batches(const DatabaseRun& run)
{
    return RunReport::count(run.batchesRun, QStringLiteral("batch"), QStringLiteral("batches"));
}

QString rolledBackNote(const DatabaseRun& run)
{
    return run.rolledBack ? QStringLiteral(", rolled back") : QString();
}

QString joinedLines(const QString& text)
{
    QStringList pieces;
    for (QStringView line : QStringView(text).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            pieces.append(trimmed.toString());
    }
    return pieces.join(u' ');
}

} // namespace

QString RunReport::count(qint64 count, const QString& singular, const QString& plural)
{
    return invariantCount(count) + u' ' + (count == 1 ? singular : plural);
}

QString RunReport::seconds(qint64 milliseconds)
{
    const qint64 tenths = (std::abs(milliseconds) + 50) / 100;
    const QString sign = milliseconds < 0 && tenths != 0 ? QStringLiteral("-") : QString();
    return sign + QString::number(tenths / 10) + u'.' + QString::number(tenths % 10) + QStringLiteral(" s");
}

QString RunReport::outcome(const DatabaseRun& run)
{
    const QString took = seconds(run.milliseconds);
    switch (run.state) {
    case RunState::Succeeded:
        return QStringLiteral("succeeded in ") + took + QStringLiteral(", ") + batches(run) + QStringLiteral(", ")
            + count(run.rowsAffected, QStringLiteral("row"), QStringLiteral("rows")) + QStringLiteral(" changed");
    case RunState::Failed:
        return QStringLiteral("failed after ") + batches(run) + QStringLiteral(" in ") + took + rolledBackNote(run);
    case RunState::Stopped:
        return QStringLiteral("stopped after ") + batches(run) + QStringLiteral(" in ") + took + rolledBackNote(run);
    case RunState::NotRun:
        break;
    }
    return QStringLiteral("not run");
}

QString RunReport::message(const RunMessage& message)
{
    const QString text = joinedLines(message.text);
    if (!message.isError)
        return text;
    QString line = QStringLiteral("Error");
    if (message.line)
        line += QStringLiteral(" at line ") + QString::number(*message.line);
    if (message.number)
        line += QStringLiteral(" (") + QString::number(*message.number) + u')';
    return line + QStringLiteral(": ") + text;
}

QString RunReport::summary(const RunResult& result)
{
    struct Part {
        RunState state;
        const char16_t* words;
    };
    static constexpr Part parts[] = {
        {RunState::Succeeded, u" succeeded"},
        {RunState::Failed, u" failed"},
        {RunState::Stopped, u" stopped"},
        {RunState::NotRun, u" not run"},
    };
    QStringList texts;
    qint64 notRun = 0;
    for (const Part& part : parts) {
        const auto n = std::count_if(result.databases.begin(), result.databases.end(),
                                     [&](const DatabaseRun& run) { return run.state == part.state; });
        if (part.state == RunState::NotRun)
            notRun = n;
        if (n >= 1)
            texts.append(cultureCount(n) + QString::fromUtf16(part.words));
    }
    const qint64 all = result.databases.size();
    return QStringLiteral("Ran on ") + cultureCount(all - notRun) + QStringLiteral(" of ")
        + count(all, QStringLiteral("database"), QStringLiteral("databases")) + QStringLiteral(": ")
        + texts.join(QStringLiteral(", ")) + u'.';
}

QString RunReport::question(const QStringList& names, int databases)
{
    QString list;
    if (names.size() == 1)
        list = names.front();
    else if (names.size() > 1)
        list = names.first(names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.back();
    return QStringLiteral("This script may change data or objects in ")
        + count(databases, QStringLiteral("database"), QStringLiteral("databases")) + QStringLiteral(": it uses ")
        + list + u'.';
}

} // namespace quarlend::vellamont
