/*
 * Holds the finished run of one database and gives a view its texts, messages and result sets. The
 * constructor keeps the run, builds the child view models from it and picks the opening tab; the
 * texts are worked out from that run on each call.
 */
#include "app/viewmodels/result_database_view_model.h"

#include "vellamont/count_text.h"
#include "vellamont/run_report.h"

namespace quarlend::app {

ResultDatabaseViewModel::ResultDatabaseViewModel(vellamont::DatabaseRun run, GoToLineAction goToLine,
                                                 QObject* parent)
    : ViewModelBase(parent), run_(std::move(run))
{
    // Reads run_, as the parameter has been moved from. The children get this object as parent, so
    // Qt deletes them with it.
    for (const vellamont::RunMessage& message : run_.messages)
        messages_.append(new MessageViewModel(message, goToLine, this));
    for (qsizetype i = 0; i < run_.resultSets.size(); ++i)
        resultSets_.append(new ResultSetViewModel(run_.resultSets[i], int(i), this));
    // Must follow the loops, because hasResultSets() looks at the list they fill.
    if (isSucceeded() && hasResultSets())
        tab_ = resultsTab;
}

ResultDatabaseViewModel::~ResultDatabaseViewModel() = default;

QString ResultDatabaseViewModel::server() const
{
    return QStringLiteral("on ") + run_.target.server;
}

QString ResultDatabaseViewModel::stateText() const
{
    if (run_.state == vellamont::RunState::NotRun)
        return QStringLiteral("not run");
    return vellamont::runStateName(run_.state).toLower();
}

QString ResultDatabaseViewModel::tip() const
{
    return run_.error ? *run_.error : outcome();
}

QString ResultDatabaseViewModel::outcome() const
{
    return vellamont::RunReport::outcome(run_);
}

QString ResultDatabaseViewModel::messagesHeader() const
{
    return QStringLiteral("Messages (") + vellamont::cultureCount(messages_.size()) + u')';
}

QString ResultDatabaseViewModel::resultsHeader() const
{
    return QStringLiteral("Results (") + vellamont::cultureCount(resultSets_.size()) + u')';
}

} // namespace quarlend::app
