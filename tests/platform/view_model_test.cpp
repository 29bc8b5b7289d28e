// The view-model layer by example: a greeter with a name, a command that greets by name and needs one, and a
// load that waits its turn at a gate (here held by the test) and can be cancelled.
#include "platform/async_semaphore.h"
#include "platform/command.h"
#include "platform/errors.h"
#include "platform/view_model_base.h"

#include "../common/qt_print.h"
#include "../common/run_task.h"
#include "unobserved_failures.h"

#include <QFuture>
#include <QPromise>

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include <memory>

using namespace quarlend::platform;
using quarlend::platform::testing::UnobservedFailures;
using quarlend::testing::runTask;
using quarlend::testing::runUntil;

namespace {

class GreeterViewModel : public ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString greeting READ greeting NOTIFY greetingChanged)

public:
    explicit GreeterViewModel(AsyncSemaphore& gate)
        : gate_(gate),
          greet_([this] { setGreeting(QStringLiteral("Hello, %1!").arg(name_)); }, [this] { return !name_.isEmpty(); }),
          load_([this](CancelToken cancel) { return loadAsync(cancel); })
    {
    }

    QString name() const { return name_; }
    void setName(const QString& name)
    {
        if (setField(name_, name, &GreeterViewModel::nameChanged))
            greet_.notifyCanExecuteChanged();
    }
    QString greeting() const { return greeting_; }
    Command* greetCommand() { return &greet_; }
    AsyncCommand* loadCommand() { return &load_; }
    int loadsStarted() const { return loadsStarted_; }

Q_SIGNALS:
    void nameChanged();
    void greetingChanged();

private:
    void setGreeting(const QString& greeting) { setField(greeting_, greeting, &GreeterViewModel::greetingChanged); }

    QCoro::Task<> loadAsync(CancelToken cancel)
    {
        ++loadsStarted_;
        const AsyncSemaphore::Guard turn = co_await gate_.acquireAsync(cancel);
        setGreeting(QStringLiteral("Welcome back, %1.").arg(name_));
    }

    AsyncSemaphore& gate_;
    QString name_;
    QString greeting_;
    int loadsStarted_ = 0;
    Command greet_;
    AsyncCommand load_;
};

template <typename Sender, typename Signal>
std::shared_ptr<int> countEmissions(Sender* sender, Signal signal)
{
    auto count = std::make_shared<int>(0);
    QObject::connect(sender, signal, sender, [count] { ++*count; });
    return count;
}

struct SetterCase {
    const char* name;
    QString before;
    QString after;
    bool changes;
};

void PrintTo(const SetterCase& c, std::ostream* os)
{
    *os << c.name;
}

class ViewModelSetter : public ::testing::TestWithParam<SetterCase> {};

TEST_P(ViewModelSetter, EmitsOnceWithTheNewValueStoredAndNotForAnEqualValue)
{
    const SetterCase& c = GetParam();
    AsyncSemaphore gate;
    GreeterViewModel greeter(gate);
    greeter.setName(c.before);
    QStringList seen;
    QObject::connect(&greeter, &GreeterViewModel::nameChanged, &greeter, [&] { seen.append(greeter.name()); });

    greeter.setName(c.after);

    EXPECT_EQ(seen, c.changes ? QStringList{c.after} : QStringList{});
    EXPECT_EQ(greeter.name(), c.changes ? c.after : c.before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ViewModelSetter,
    ::testing::Values(SetterCase{"New", QString(), QStringLiteral("Ada"), true},
                      SetterCase{"Equal", QStringLiteral("Ada"), QStringLiteral("Ada"), false},
                      SetterCase{"OtherCase", QStringLiteral("Ada"), QStringLiteral("ada"), true},
                      // Ordinal: the same letter composed and decomposed are two values.
                      SetterCase{"OtherNormalForm", QStringLiteral("Zo\u00eb"), QStringLiteral("Zoe\u0308"), true},
                      SetterCase{"Cleared", QStringLiteral("Ada"), QString(), true}),
    [](const ::testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.name); });

TEST(Command, RunsOnlyWhenItsRuleAllowsAndSaysWhenTheRuleMayHaveChanged)
{
    AsyncSemaphore gate;
    GreeterViewModel greeter(gate);
    Command* greet = greeter.greetCommand();
    auto ruleChanges = countEmissions(greet, &Command::canExecuteChanged);

    EXPECT_FALSE(greet->canExecute());
    greet->execute();
    EXPECT_EQ(greeter.greeting(), QString());

    greeter.setName(QStringLiteral("Ada"));
    greeter.setName(QStringLiteral("Ada"));
    EXPECT_EQ(*ruleChanges, 1);
    EXPECT_TRUE(greet->canExecute());
    greet->execute();
    EXPECT_EQ(greeter.greeting(), QStringLiteral("Hello, Ada!"));
}

TEST(Command, WithoutARuleItAlwaysRuns)
{
    int runs = 0;
    Command count([&] { ++runs; });
    count.execute();
    count.execute();
    EXPECT_TRUE(count.canExecute());
    EXPECT_EQ(runs, 2);
}

TEST(AsyncCommand, RunsOneBodyAtATimeAndIsRunningUntilItEnds)
{
    AsyncSemaphore gate;
    runTask(gate.waitAsync({}));
    GreeterViewModel greeter(gate);
    greeter.setName(QStringLiteral("Ada"));
    AsyncCommand* load = greeter.loadCommand();
    auto runningChanges = countEmissions(load, &AsyncCommand::isRunningChanged);
    auto ruleChanges = countEmissions(load, &Command::canExecuteChanged);

    load->execute();
    EXPECT_TRUE(load->isRunning());
    EXPECT_FALSE(load->canExecute());
    load->execute();
    QCoro::Task<> again = load->executeAsync();
    EXPECT_TRUE(again.isReady());
    EXPECT_EQ(greeter.loadsStarted(), 1);

    gate.release();
    runUntil([&] { return !load->isRunning(); });

    EXPECT_EQ(greeter.greeting(), QStringLiteral("Welcome back, Ada."));
    EXPECT_TRUE(load->canExecute());
    EXPECT_EQ(*runningChanges, 2);
    EXPECT_EQ(*ruleChanges, 2);
}

TEST(AsyncCommand, CancelStopsTheBodyQuietlyAndCanExecuteOnlyWhileTheBodyRuns)
{
    UnobservedFailures failures;
    AsyncSemaphore gate;
    runTask(gate.waitAsync({}));
    GreeterViewModel greeter(gate);
    AsyncCommand* load = greeter.loadCommand();
    Command* cancel = load->cancelCommand();
    auto cancelRuleChanges = countEmissions(cancel, &Command::canExecuteChanged);
    EXPECT_FALSE(cancel->canExecute());

    load->execute();
    EXPECT_TRUE(cancel->canExecute());
    cancel->execute();
    runUntil([&] { return !load->isRunning(); });

    EXPECT_FALSE(cancel->canExecute());
    EXPECT_EQ(*cancelRuleChanges, 2);
    EXPECT_EQ(greeter.greeting(), QString());
    EXPECT_TRUE(failures.messages().isEmpty());
    gate.release();
    EXPECT_TRUE(gate.waitAsync({}).isReady()) << "the cancelled load still waits at the gate";
}

TEST(AsyncCommand, ItsOwnRuleHoldsBesideTheRunningOne)
{
    bool allowed = false;
    int runs = 0;
    AsyncCommand count([&](CancelToken) -> QCoro::Task<> {
        ++runs;
        co_return;
    }, [&] { return allowed; });

    count.execute();
    runTask(count.executeAsync());
    EXPECT_EQ(runs, 0);
    allowed = true;
    count.execute();
    EXPECT_EQ(runs, 1);
}

TEST(AsyncCommand, DestroyingARunningCommandCancelsItsBody)
{
    UnobservedFailures failures;
    AsyncSemaphore gate;
    runTask(gate.waitAsync({}));
    auto greeter = std::make_unique<GreeterViewModel>(gate);
    QCoro::Task<> load = greeter->loadCommand()->executeAsync();

    greeter.reset();
    // Were the body still waiting, the gate would now let it greet on a destroyed view model.
    gate.release();
    runTask(std::move(load));

    EXPECT_TRUE(failures.messages().isEmpty());
    EXPECT_TRUE(gate.waitAsync({}).isReady());
}

TEST(AsyncCommand, ALambdaBodysCapturesLastAsLongAsItsRun)
{
    AsyncSemaphore gate;
    runTask(gate.waitAsync({}));
    QStringList notes;
    // This body ignores its token, so it runs on after the command is gone.
    auto command = std::make_unique<AsyncCommand>(
        [&gate, &notes, note = QStringLiteral("still here")](CancelToken) -> QCoro::Task<> {
            const AsyncSemaphore::Guard turn = co_await gate.acquireAsync({});
            notes.append(note);
        });
    QCoro::Task<> run = command->executeAsync();

    command.reset();
    gate.release();
    runTask(std::move(run));

    EXPECT_EQ(notes, QStringList{QStringLiteral("still here")});
}

enum class Ending { Returns, Cancelled, Fails };

struct EndingCase {
    const char* name;
    bool waits;
    Ending ending;
    bool awaited;
    QStringList awaiterSees;
    QStringList hookSees;
};

AsyncCommand::Body endingBody(Ending ending, bool waits, QFuture<void> go, bool* ended)
{
    return [ending, waits, go, ended](CancelToken) -> QCoro::Task<> {
        if (waits)
            co_await go;
        *ended = true;
        if (ending == Ending::Cancelled)
            throw OperationCancelledError();
        if (ending == Ending::Fails)
            throw IoError(QStringLiteral("The disk is full."));
    };
}

QCoro::Task<> awaitAndNote(AsyncCommand& command, QStringList& failures)
{
    try {
        co_await command.executeAsync();
    } catch (...) {
        failures.append(messageOf(std::current_exception()));
    }
}

void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.name;
}

class AsyncCommandEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(AsyncCommandEnding, IsNotRunningAfterwardsAndAFailureReachesOneObserver)
{
    const EndingCase& c = GetParam();
    UnobservedFailures failures;
    QPromise<void> go;
    go.start();
    bool ended = false;
    AsyncCommand command(endingBody(c.ending, c.waits, go.future(), &ended));
    QStringList awaiterSaw;

    QCoro::Task<> awaiting;
    if (c.awaited)
        awaiting = awaitAndNote(command, awaiterSaw);
    else
        command.execute();
    EXPECT_EQ(command.isRunning(), c.waits);
    go.finish();
    runUntil([&] { return ended; });

    EXPECT_FALSE(command.isRunning());
    EXPECT_TRUE(awaiting.isReady());
    EXPECT_EQ(awaiterSaw, c.awaiterSees);
    EXPECT_EQ(failures.messages(), c.hookSees);
}

const QString diskFull = QStringLiteral("The disk is full.");

INSTANTIATE_TEST_SUITE_P(
    Endings, AsyncCommandEnding,
    ::testing::Values(EndingCase{"ReturnsAtOnceStarted", false, Ending::Returns, false, {}, {}},
                      EndingCase{"ReturnsAfterWaitingStarted", true, Ending::Returns, false, {}, {}},
                      EndingCase{"CancelledAtOnceStarted", false, Ending::Cancelled, false, {}, {}},
                      EndingCase{"CancelledAfterWaitingStarted", true, Ending::Cancelled, false, {}, {}},
                      EndingCase{"FailsAtOnceStarted", false, Ending::Fails, false, {}, {diskFull}},
                      EndingCase{"FailsAfterWaitingStarted", true, Ending::Fails, false, {}, {diskFull}},
                      EndingCase{"ReturnsAtOnceAwaited", false, Ending::Returns, true, {}, {}},
                      EndingCase{"ReturnsAfterWaitingAwaited", true, Ending::Returns, true, {}, {}},
                      EndingCase{"CancelledAtOnceAwaited", false, Ending::Cancelled, true, {}, {}},
                      EndingCase{"CancelledAfterWaitingAwaited", true, Ending::Cancelled, true, {}, {}},
                      EndingCase{"FailsAtOnceAwaited", false, Ending::Fails, true, {diskFull}, {}},
                      EndingCase{"FailsAfterWaitingAwaited", true, Ending::Fails, true, {diskFull}, {}}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

} // namespace

#include "view_model_test.moc"
