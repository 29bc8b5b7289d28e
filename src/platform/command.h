#pragma once

#include "platform/cancel.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

namespace quarlend::platform {

// Something the user can do, with a rule saying when they can. Buttons and actions bound to it
// (desktop/widgets/binding.h) run it and follow its rule; whoever changes what the rule reads calls
// notifyCanExecuteChanged(). UI thread only.
class Command : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canExecute READ canExecute NOTIFY canExecuteChanged)

public:
    // Without a rule the command can always execute.
    explicit Command(std::function<void()> execute, std::function<bool()> canExecute = {},
                     QObject* parent = nullptr);
    ~Command() override;

    virtual bool canExecute() const;
    // Does nothing when the command cannot execute.
    virtual void execute();
    void notifyCanExecuteChanged();

Q_SIGNALS:
    void canExecuteChanged();

private:
    std::function<void()> execute_;
    std::function<bool()> canExecute_;
};

// A command whose body is a coroutine. It runs one body at a time: it cannot execute while running, nor when
// its own rule says no. Its cancel command cancels the running body's token and can execute only while the
// body runs. A body that ends in OperationCancelledError ends quietly.
//
// Each run keeps its own copy of the body, so a lambda body's captures last as long as the run, even past the
// command. Destroying the command (with the view model that owns it) cancels the running body's token: a body
// that goes on regardless must not touch the view model any more.
class AsyncCommand : public Command {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    using Body = std::function<QCoro::Task<>(CancelToken)>;

    explicit AsyncCommand(Body body, std::function<bool()> canExecute = {}, QObject* parent = nullptr);
    ~AsyncCommand() override;

    bool isRunning() const { return running_; }
    bool canExecute() const override;
    // Starts the body and does not wait for it: a failure other than a cancellation goes to the
    // unobserved-failure hook (fire_and_forget.h).
    void execute() override;
    // Runs the body for a caller that awaits it: it ends when the body ends, quietly when the body was
    // cancelled, and with the body's failure otherwise. Does nothing when the command cannot execute.
    QCoro::Task<> executeAsync();
    Command* cancelCommand() const { return cancel_; }

Q_SIGNALS:
    void isRunningChanged();

private:
    void setRunning(bool running);

    Body body_;
    bool running_ = false;
    CancelSource run_;
    Command* cancel_;
};

} // namespace quarlend::platform
