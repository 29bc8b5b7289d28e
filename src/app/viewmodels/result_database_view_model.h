#pragma once

#include "app/viewmodels/message_view_model.h"
#include "app/viewmodels/result_set_view_model.h"
#include "platform/view_model_base.h"
#include "vellamont/run_result.h"

#include <QList>
#include <QString>

namespace quarlend::app {

// One database of a run: its row in the results list and the detail with its messages and result sets.
// Only the selected tab changes after construction.
class ResultDatabaseViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QString stateText READ stateText CONSTANT)
    Q_PROPERTY(QString tip READ tip CONSTANT)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)

public:
    ResultDatabaseViewModel(vellamont::DatabaseRun run, GoToLineAction goToLine, QObject* parent = nullptr);
    ~ResultDatabaseViewModel() override;

    static constexpr int messagesTab = 0;
    static constexpr int resultsTab = 1;

    const vellamont::DatabaseRun& run() const { return run_; }
    QString name() const { return run_.target.database; }
    // "on " and the server.
    QString server() const;
    bool isSucceeded() const { return run_.state == vellamont::RunState::Succeeded; }
    bool isFailed() const { return run_.state == vellamont::RunState::Failed; }
    bool isStopped() const { return run_.state == vellamont::RunState::Stopped; }
    // "succeeded", "failed", "stopped" or "not run".
    QString stateText() const;
    // The failure when there is one, otherwise the outcome.
    QString tip() const;
    QString outcome() const;

    // Owned by this view model, in the run's order.
    const QList<MessageViewModel*>& messages() const { return messages_; }
    bool hasMessages() const { return !messages_.isEmpty(); }
    QString messagesHeader() const;
    const QList<ResultSetViewModel*>& resultSets() const { return resultSets_; }
    bool hasResultSets() const { return !resultSets_.isEmpty(); }
    QString resultsHeader() const;

    // messagesTab or resultsTab; a database opens on its results only when it succeeded and returned some.
    int tab() const { return tab_; }
    void setTab(int tab) { setField(tab_, tab, &ResultDatabaseViewModel::tabChanged); }

Q_SIGNALS:
    void tabChanged();

private:
    vellamont::DatabaseRun run_;
    QList<MessageViewModel*> messages_;
    QList<ResultSetViewModel*> resultSets_;
    int tab_ = messagesTab;
};

} // namespace quarlend::app
