#include "platform/command.h"

#include "platform/errors.h"
#include "platform/fire_and_forget.h"

#include <QPointer>

namespace quarlend::platform {

Command::Command(std::function<void()> execute, std::function<bool()> canExecute, QObject* parent)
    : QObject(parent), execute_(std::move(execute)), canExecute_(std::move(canExecute))
{
}

Command::~Command() = default;

bool Command::canExecute() const
{
    return !canExecute_ || canExecute_();
}

void Command::execute()
{
    if (canExecute() && execute_)
        execute_();
}

void Command::notifyCanExecuteChanged()
{
    Q_EMIT canExecuteChanged();
}

AsyncCommand::AsyncCommand(Body body, std::function<bool()> canExecute, QObject* parent)
    : Command({}, std::move(canExecute), parent), body_(std::move(body)),
      cancel_(new Command([this] { run_.cancel(); }, [this] { return running_; }, this))
{
}

AsyncCommand::~AsyncCommand()
{
    run_.cancel();
}

bool AsyncCommand::canExecute() const
{
    return !running_ && Command::canExecute();
}

void AsyncCommand::execute()
{
    startDetached(executeAsync());
}

QCoro::Task<> AsyncCommand::executeAsync()
{
    if (!canExecute())
        co_return;
    run_ = CancelSource();
    const CancelToken cancel = run_.token();
    const Body body = body_;
    QPointer<AsyncCommand> self(this);
    setRunning(true);
    std::exception_ptr failure;
    try {
        co_await body(cancel);
    } catch (const OperationCancelledError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        setRunning(false);
    if (failure)
        std::rethrow_exception(failure);
}

void AsyncCommand::setRunning(bool running)
{
    running_ = running;
    Q_EMIT isRunningChanged();
    notifyCanExecuteChanged();
    cancel_->notifyCanExecuteChanged();
}

} // namespace quarlend::platform
