#pragma once

#include "platform/command.h"
#include "platform/view_model_base.h"
#include "vellamont/run_result.h"

#include <QString>

#include <functional>

namespace quarlend::app {

// Scrolls the script view to a 1-based line.
using GoToLineAction = std::function<void(int line)>;

// One server or engine message of a database's run, as the messages tab shows it.
class MessageViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(bool isError READ isError CONSTANT)
    Q_PROPERTY(bool hasLine READ hasLine CONSTANT)
    Q_PROPERTY(QString lineText READ lineText CONSTANT)

public:
    MessageViewModel(vellamont::RunMessage message, GoToLineAction goToLine, QObject* parent = nullptr);
    ~MessageViewModel() override;

    const vellamont::RunMessage& message() const { return message_; }
    // On one line; an error with a number starts with it in parentheses.
    QString text() const;
    bool isError() const { return message_.isError; }
    // Only an error's line is offered as a link.
    bool hasLine() const { return message_.isError && message_.line.has_value(); }
    // "Line n" for any message with a line, error or not.
    QString lineText() const;

    // Runs goToLine(); it can always execute.
    platform::Command* goToLineCommand();
    void goToLine();

    // Cuts at CR LF and at LF (a lone CR stays), trims the parts, drops the empty ones and joins with one blank.
    static QString oneLine(const QString& text);

private:
    vellamont::RunMessage message_;
    GoToLineAction goToLine_;
    platform::Command* goToLineCommand_ = nullptr;
};

} // namespace quarlend::app
