// The main window at scale: one script on 1,000 databases of the TDS test server, 32 at a time, shown by the real
// main window over the real main view model (under Xvfb when DISPLAY is set, else offscreen).
//
//   ./bench/run.sh main_window_bench
//
// Responsiveness: a 5 ms timer on the UI thread records how late it fires, first while the window stands idle
// (the baseline), then during a run whose databases each answer after 5 ms with a PRINT and a small result set,
// then during the same run while a 200 KB answer streams into the assistant panel in 2,000 pieces. Reported: the
// longest and the 99th-percentile stall, and the longest single event the UI thread handled, by type and receiver,
// with the part of it the thread spent on a core: on a loaded machine the rest is mostly waiting for one.
//
// Large values (also alone, this program with --large-values): one database returns ten values of 2,000,000
// characters, as nvarchar(max) and xml columns often hold; the same timer while the run ends and its grid shows,
// then while the pointer rests on each of the ten cells in turn, so that each shows its tooltip.
//
// Memory (a process of its own, this program with --memory): every database returns 3 result sets of 1,000 rows
// by 10 columns, all kept; the peak resident memory of the process (VmHWM) against the kept text as UTF-16.
//
// The server runs in a child process (this program with --serve), so that its threads and memory are not counted.

#include "app/services/list_store.h"
#include "app/services/saved_list.h"
#include "app/services/vellamont_services.h"
#include "app/services/vellamont_windows.h"
#include "app/viewmodels/list_item_view_model.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/run_view_model.h"
#include "app/views/main_window.h"
#include "app/views/result_views.h"
#include "assistant/assistant_service.h"
#include "bench_doubles.h"
#include "core/identity/os_secret_store.h"
#include "core/identity/sign_in_service.h"
#include "desktop/account/account_view_model.h"
#include "desktop/assistant/assistant_view_model.h"
#include "desktop/dialogs/dialog_service.h"
#include "desktop/settings/settings_store.h"
#include "desktop/styles/quarlend_styles.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHelpEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace quarlend;
using namespace std::chrono_literals;

namespace {

constexpr int Databases = 1000;
constexpr int AtATime = 32;
constexpr auto Answer = 5ms;
constexpr int TickMilliseconds = 5;
constexpr int PieceCount = 2000;
constexpr qsizetype AnswerSize = 200 * 1024;
constexpr int LargeSets = 3;
constexpr int LargeRows = 1000;
const QString User = QStringLiteral("bench");
const QString Password = QStringLiteral("Bench-Pw-1");
const QString SmallScript = QStringLiteral("PRINT 'checked'; SELECT name, state, size_mb FROM sys.databases");
const QString LargeScript = QStringLiteral("SELECT * FROM dbo.Orders");
const QString LargeValuesScript = QStringLiteral("SELECT Body FROM dbo.Documents");
constexpr int LargeValues = 10;
constexpr qsizetype LargeValueSize = 2'000'000;
constexpr auto HoverEvery = 300ms;

QString databaseName(int i)
{
    return QStringLiteral("db%1").arg(i, 4, 10, QLatin1Char('0'));
}

// Ten columns of the widths a report has: keys, names, dates, amounts, a code and a NULL now and then.
testing::Reply largeReply()
{
    namespace tsql = testing::sql;
    const std::vector<testing::Column> columns = {
        tsql::int_(u"OrderId"_qs),          tsql::nvarchar(u"Customer"_qs, 100), tsql::nvarchar(u"City"_qs, 60),
        tsql::datetime2(u"OrderDate"_qs, 0), tsql::decimal(u"Amount"_qs, 12, 2), tsql::nvarchar(u"Status"_qs, 20),
        tsql::int_(u"Items"_qs),            tsql::nvarchar(u"Code"_qs, 12),      tsql::bit(u"Paid"_qs),
        tsql::nvarchar(u"Note"_qs, 200),
    };
    std::vector<testing::Row> pattern;
    const QStringList cities = {u"Lisbon"_qs, u"Rotterdam"_qs, u"Tampere"_qs, u"Graz"_qs, u"Cork"_qs};
    const QStringList states = {u"shipped"_qs, u"open"_qs, u"returned"_qs};
    for (int i = 0; i < 100; ++i) {
        pattern.push_back({
            10000 + i,
            u"Customer %1 Ltd"_qs.arg(i * 37 % 1000),
            cities[i % cities.size()],
            u"2026-0%1-1%2 10:%3:00"_qs.arg(1 + i % 9).arg(i % 10).arg(10 + i % 50),
            u"%1.%2"_qs.arg(i * 131 % 10000).arg(i % 90 + 10),
            states[i % states.size()],
            i % 12,
            u"X-%1"_qs.arg(i * 7919 % 100000, 6, 10, QLatin1Char('0')),
            i % 2 == 0,
            i % 5 == 0 ? testing::Value() : testing::Value(u"delivered to the back door"_qs),
        });
    }
    testing::Reply reply;
    reply.delay(Answer);
    for (int set = 0; set < LargeSets; ++set)
        reply.repeated(columns, pattern, LargeRows);
    return reply;
}

testing::Reply smallReply()
{
    namespace tsql = testing::sql;
    return testing::Reply()
        .delay(Answer)
        .info(0, u"checked"_qs)
        .resultSet({tsql::nvarchar(u"name"_qs, 128), tsql::nvarchar(u"state"_qs, 60), tsql::int_(u"size_mb"_qs)},
                   {{u"master"_qs, u"ONLINE"_qs, 6}, {u"orders"_qs, u"ONLINE"_qs, 1204}, {u"audit"_qs, u"ONLINE"_qs, 88}});
}

// Ten rows of one long text each: words, as a document or a log kept in the database reads.
testing::Reply largeValuesReply()
{
    const QString words = QStringLiteral("The order was packed, checked and shipped to the customer. ");
    const QString body = words.repeated(LargeValueSize / words.size() + 1).left(LargeValueSize - 2);
    std::vector<testing::Row> rows;
    for (int i = 0; i < LargeValues; ++i)
        rows.push_back({QString::number(i) + u' ' + body});
    return testing::Reply().resultSet({testing::sql::nvarchar(u"Body"_qs, testing::kMax)}, rows);
}

int serve()
{
    testing::TdsTestServerOptions options;
    for (int i = 1; i <= Databases; ++i)
        options.databases.append(databaseName(i));
    options.logins = {{User, Password, {}}};
    testing::TdsTestServer server(options);
    server.onBatch(SmallScript, smallReply());
    server.onBatch(LargeScript, largeReply());
    server.onBatch(LargeValuesScript, largeValuesReply());
    std::printf("port %u\n", unsigned(server.port()));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

// The time this thread has run on a core.
qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Remembers the longest event the UI thread handled at the outermost level, to say what a stall was.
class WatchedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_ > 0 || !watching)
            return nested(receiver, event);
        const int type = event->type();
        const char* receiverClass = receiver->metaObject()->className();
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuBefore = threadCpuNanoseconds();
        const bool done = nested(receiver, event);
        const qint64 spent = clock.nsecsElapsed();
        if (spent > longest) {
            longest = spent;
            longestCpu = threadCpuNanoseconds() - cpuBefore;
            longestWhat = QStringLiteral("event %1 to %2").arg(type).arg(QString::fromLatin1(receiverClass));
        }
        return done;
    }

    bool watching = false;
    qint64 longest = 0;
    qint64 longestCpu = 0; // of the longest event
    QString longestWhat;

private:
    bool nested(QObject* receiver, QEvent* event)
    {
        ++depth_;
        const bool done = QApplication::notify(receiver, event);
        --depth_;
        return done;
    }

    int depth_ = 0;
};

// The run on show, for saying why a step does not end.
app::RunViewModel* shownRun = nullptr;

struct Stalls {
    std::vector<double> late; // ms past each tick's due time
    double wall = 0;          // ms
    double longestEvent = 0;  // ms
    double longestCpu = 0;    // ms of it on a core
    QString longestWhat;

    double longest() const { return late.empty() ? 0 : *std::max_element(late.begin(), late.end()); }
    double percentile99() const
    {
        if (late.empty())
            return 0;
        std::vector<double> sorted = late;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    }
};

// Runs the event loop from start() until done() holds, with a 5 ms timer recording how late each tick fires.
Stalls recordStalls(WatchedApplication& app, const std::function<void()>& start, const std::function<bool()>& done)
{
    Stalls stalls;
    QElapsedTimer wall;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(TickMilliseconds);
    qint64 last = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = wall.nsecsElapsed();
        stalls.late.push_back(std::max(0.0, double(now - last) / 1e6 - TickMilliseconds));
        last = now;
    });
    app.longest = 0;
    app.longestCpu = 0;
    app.longestWhat.clear();
    app.watching = true;
    wall.start();
    tick.start();
    start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (wall.elapsed() > 120000) {
            std::fprintf(stderr, "no end after 120 s; a dialog open: %s; the run: busy %d, can run %d, %s\n",
                         QApplication::activeModalWidget() ? "yes" : "no", shownRun && shownRun->isBusy(),
                         shownRun && shownRun->runCommand()->canExecute(),
                         shownRun ? qPrintable(shownRun->error().value_or(shownRun->progress().value_or(u"-"_qs)))
                                  : "none");
            std::exit(1);
        }
    }
    tick.stop();
    stalls.wall = double(wall.nsecsElapsed()) / 1e6;
    app.watching = false;
    stalls.longestEvent = double(app.longest) / 1e6;
    stalls.longestCpu = double(app.longestCpu) / 1e6;
    stalls.longestWhat = app.longestWhat;
    return stalls;
}

// Keeps the event loop turning for a while, so that what a step left waiting is drawn.
void settle(std::chrono::milliseconds time)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Server {
    QProcess process;
    QString name;

    bool start(const char* program)
    {
        process.start(QString::fromLocal8Bit(program), {QStringLiteral("--serve")});
        if (!process.waitForStarted(10000))
            return false;
        while (!process.canReadLine() && process.waitForReadyRead(30000)) {
        }
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (!line.startsWith(u"port "))
            return false;
        name = QStringLiteral("127.0.0.1,") + line.mid(5);
        return true;
    }

    ~Server()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
    }
};

// The tool as start-up builds it, over a folder of its own, a password cache in memory and a list of the
// server's first databases (all 1,000 unless told) whose script is the one given; the main window shows the list.
class Tool {
public:
    Tool(const QString& folder, const QString& serverName, const QString& script, int databases = Databases)
        : settings_(folder + u"/desktop.json"_qs), signIn_(folder + u"/account.json"_qs, false),
          account_(signIn_, settings_), lists_(folder + u"/vellamont-desktop.json"_qs),
          dialogs_([this] { return static_cast<QWidget*>(window_.get()); }),
          windows_([this] { return static_cast<QWidget*>(window_.get()); }),
          assistant_(assistantSettings(folder), assistant::AssistantSecrets(std::make_shared<bench::KeyStore>()),
                     std::make_shared<bench::PiecesProvider>(bench::pieces(bench::makeAnswer(AnswerSize), PieceCount))),
          passwords_(std::make_shared<bench::MemorySecretStore>()),
          services_(app::VellamontServices::Parts{
              [this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
                  return std::make_shared<sql::SqlService>(std::move(credential), passwords_);
              },
              &account_, &assistant_, &settings_, &lists_, &dialogs_, &windows_, &passwords_})
    {
        passwords_.set(serverName, User, Password, false);
        const QString path = folder + u"/bench.sql"_qs;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(script.toUtf8());
        file.close();
        QList<sql::SqlTarget> targets;
        for (int i = 1; i <= databases; ++i)
            targets.append(sql::SqlTarget{serverName, databaseName(i), sql::SqlSignIn::SqlLogin, true, User});
        lists_.save(app::SavedList(u"Estate"_qs).withDatabases(targets).withScript(path));

        model_ = std::make_unique<app::MainViewModel>(services_);
        window_ = std::make_unique<app::MainWindow>(model_.get());
        window_->resize(1280, 900);
        window_->show();
        model_->setSelected(model_->lists()->at(0));
        run()->setAtATime(AtATime);
        while (run()->scriptLines().isEmpty() && !run()->error())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        settle(500ms);
    }

    ~Tool()
    {
        window_.reset();
        model_.reset();
    }

    app::RunViewModel* run() const { return model_->current(); }
    app::MainViewModel& model() const { return *model_; }
    app::MainWindow& window() const { return *window_; }

private:
    static assistant::AssistantSettingsStore assistantSettings(const QString& folder)
    {
        assistant::AssistantSettingsStore store(folder + u"/assistant.json"_qs);
        store.save(assistant::AssistantSettings{assistant::AssistantProvider::Anthropic, std::nullopt, u"bench"_qs});
        return store;
    }

    desktop::SettingsStore settings_;
    core::SignInService signIn_;
    desktop::AccountViewModel account_;
    app::ListStore lists_;
    desktop::DialogService dialogs_;
    app::VellamontWindows windows_;
    assistant::AssistantService assistant_;
    sql::SqlPasswords passwords_;
    app::VellamontServices services_;
    std::unique_ptr<app::MainViewModel> model_;
    std::unique_ptr<app::MainWindow> window_;
};

void print(const char* name, const Stalls& s)
{
    std::printf("%-34s longest stall %7.1f ms   99th percentile %6.1f ms   wall %8.1f ms   longest event %6.1f ms "
                "(%s, %.1f ms on a core)\n",
                name, s.longest(), s.percentile99(), s.wall, s.longestEvent, qPrintable(s.longestWhat), s.longestCpu);
}

// Becomes true once the run has been busy and is no longer.
class RunEnd {
public:
    explicit RunEnd(app::RunViewModel* run) : run_(run)
    {
        QObject::connect(run, &app::RunViewModel::isBusyChanged, &context_, [this] {
            ended_ = ended_ || !run_->isBusy();
        });
    }
    bool operator()() const { return ended_; }

private:
    app::RunViewModel* run_;
    QObject context_;
    bool ended_ = false;
};

int responsiveness(WatchedApplication& app, const Server& server, const QString& folder)
{
    Tool tool(folder, server.name, SmallScript);
    app::RunViewModel* run = tool.run();
    if (!run || run->error()) {
        std::fprintf(stderr, "the list did not open\n");
        return 1;
    }
    shownRun = run;
    const Stalls idle = recordStalls(app, [] {}, [clock = std::make_shared<QElapsedTimer>()] {
        if (!clock->isValid())
            clock->start();
        return clock->elapsed() >= 3000;
    });

    const RunEnd firstEnd(run);
    const Stalls running = recordStalls(app, [&] { run->runCommand()->execute(); }, [&] { return firstEnd(); });
    const bool ranAll = run->lastResult() && run->lastResult()->succeeded() == Databases;
    if (!ranAll)
        std::fprintf(stderr, "the run: %s\n", qPrintable(run->error().value_or(run->summary().value_or(u"none"_qs))));
    settle(500ms);

    desktop::AssistantViewModel* assistant = tool.model().assistant();
    tool.model().setShowAssistant(true);
    settle(300ms);
    const RunEnd secondEnd(run);
    bool asked = false;
    const Stalls withAnswer = recordStalls(
        app,
        [&] {
            run->runCommand()->execute();
            assistant->setInput(u"Explain the report."_qs);
            if (!assistant->sendCommand()->canExecute())
                std::fprintf(stderr, "the assistant cannot send\n");
            assistant->sendCommand()->execute();
        },
        [&] {
            asked = asked || assistant->isBusy();
            return secondEnd() && asked && !assistant->isBusy();
        });

    std::printf("%d databases, %d at a time, each answering after %lld ms with a PRINT and 3 rows; a %d ms timer on "
                "the UI thread:\n",
                Databases, AtATime, static_cast<long long>(Answer.count()), TickMilliseconds);
    print("idle window (baseline)", idle);
    print("run", running);
    print("run and a streamed answer", withAnswer);
    std::printf("run / idle: longest stall %.1fx, 99th percentile %.1fx\n", running.longest() / idle.longest(),
                running.percentile99() / std::max(idle.percentile99(), 0.001));
    std::printf("run and answer / idle: longest stall %.1fx, 99th percentile %.1fx\n",
                withAnswer.longest() / idle.longest(),
                withAnswer.percentile99() / std::max(idle.percentile99(), 0.001));
    // A frame is 16 ms: a stall of more than about one and a half frames shows as a jerk.
    std::printf("every database succeeded: %s; 99th percentile %s 16 ms; longest stall %s 25 ms\n",
                ranAll ? "yes" : "NO",
                std::max(running.percentile99(), withAnswer.percentile99()) <= 16 ? "within" : "NOT within",
                std::max(running.longest(), withAnswer.longest()) <= 25 ? "within" : "NOT within");
    return 0;
}

int largeValues(WatchedApplication& app, const Server& server, const QString& folder)
{
    Tool tool(folder, server.name, LargeValuesScript, 1);
    app::RunViewModel* run = tool.run();
    if (!run || run->error()) {
        std::fprintf(stderr, "the list did not open\n");
        return 1;
    }
    shownRun = run;
    // The run picks its database when it ends: its grid is drawn then, well within a second.
    const RunEnd end(run);
    QElapsedTimer sinceEnd;
    const Stalls shown = recordStalls(app, [&] { run->runCommand()->execute(); }, [&] {
        if (end() && !sinceEnd.isValid())
            sinceEnd.start();
        return sinceEnd.isValid() && sinceEnd.elapsed() >= 1000;
    });
    auto* grid = tool.window().findChild<app::ResultGrid*>();
    if (!grid || grid->model()->rowCount() != LargeValues) {
        std::fprintf(stderr, "the grid of ten values is not shown\n");
        return 1;
    }

    // The pointer rests on one cell after another, as long as it takes a tooltip to show and more.
    int fired = 0;
    QTimer hover;
    hover.setInterval(HoverEvery);
    QObject::connect(&hover, &QTimer::timeout, [&] {
        if (++fired > LargeValues)
            return;
        const QPoint at = grid->visualRect(grid->model()->index(fired - 1, 0)).center();
        QCoreApplication::postEvent(grid->viewport(),
                                    new QHelpEvent(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at)));
    });
    const Stalls hovered = recordStalls(app, [&] { hover.start(); }, [&] { return fired > LargeValues; });
    hover.stop();

    std::printf("one database, %d values of %lld characters in one grid; a %d ms timer on the UI thread:\n",
                LargeValues, static_cast<long long>(LargeValueSize), TickMilliseconds);
    print("run and its grid shown", shown);
    print("a tooltip on each value", hovered);
    std::printf("longest stall %s 50 ms\n", std::max(shown.longest(), hovered.longest()) <= 50 ? "within" : "NOT within");
    return 0;
}

qint64 statusKilobytes(const char* field)
{
    QFile status(u"/proc/self/status"_qs);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// The kept values and column names as UTF-16, NULLs as nothing.
qint64 keptTextBytes(const vellamont::RunResult& result)
{
    qint64 units = 0;
    for (const vellamont::DatabaseRun& database : result.databases) {
        for (const vellamont::RunResultSet& set : database.resultSets) {
            for (const QString& column : set.columns)
                units += column.size();
            for (const vellamont::RunRow& row : set.rows) {
                for (const std::optional<QString>& value : row)
                    units += value ? value->size() : 0;
            }
        }
    }
    return units * 2;
}

int memory(const Server& server, const QString& folder)
{
    Tool tool(folder, server.name, LargeScript);
    app::RunViewModel* run = tool.run();
    if (!run || run->error()) {
        std::fprintf(stderr, "the list did not open\n");
        return 1;
    }
    const qint64 before = statusKilobytes("VmRSS:");
    const RunEnd end(run);
    run->runCommand()->execute();
    while (!end())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Each database's grids shown once, as a person going through the results does.
    for (app::ResultDatabaseViewModel* result : run->results().mid(0, 20)) {
        run->setSelectedResult(result);
        settle(20ms);
    }
    settle(300ms);
    const qint64 peak = statusKilobytes("VmHWM:") * 1024;
    const qint64 kept = keptTextBytes(*run->lastResult());
    std::printf("%d databases x %d result sets x %d rows x 10 columns, all kept:\n", Databases, LargeSets, LargeRows);
    std::printf("  resident before the run        %8.1f MB\n", double(before) / 1024);
    std::printf("  kept text as UTF-16 (baseline) %8.1f MB\n", double(kept) / 1048576);
    std::printf("  peak resident (VmHWM)          %8.1f MB\n", double(peak) / 1048576);
    std::printf("  peak / kept text               %8.2fx (aim: 2x or less)\n", double(peak) / double(kept));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--serve")
        return serve();
    if (!std::getenv("DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    WatchedApplication app(argc, argv);
    desktop::QuarlendStyles::apply(app, desktop::Theme::Light);
    QTemporaryDir folder;
    Server server;
    if (!folder.isValid() || !server.start(argv[0])) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    if (mode == "--memory")
        return memory(server, folder.path());
    if (mode == "--large-values")
        return largeValues(app, server, folder.path());
    const int failed = responsiveness(app, server, folder.path());
    if (failed)
        return failed;
    QTemporaryDir largeFolder;
    if (const int largeFailed = largeValues(app, server, largeFolder.path()))
        return largeFailed;
    std::fflush(stdout);
    // Its own process: the peak of this one holds the runs above.
    return QProcess::execute(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--memory")});
}
