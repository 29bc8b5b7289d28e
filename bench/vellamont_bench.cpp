// One batch run on 1,000 databases of the TDS test server, 32 at a time, each answering after 5 ms: the run's
// wall time against the ideal of perfect overlap (1,000 / 32 x 5 ms, plus one connection's set-up), and the
// engine's CPU time per database.
//
//   ./bench/run.sh vellamont_bench
//
// The server runs in a child process (this program with --serve), so that the CPU time measured here is the
// engine's and its client's alone. Every database opens its own connection, with TLS and a SQL login.

#include "bench_doubles.h"
#include "core/identity/os_secret_store.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "sqlclient/sql_connection.h"
#include "support/tds_test_server.h"
#include "vellamont/vellamont_service.h"

#include <benchmark/benchmark.h>

#include <QHash>
#include <QProcess>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace quarlend;

namespace {

constexpr int Databases = 1000;
constexpr int AtATime = 32;
constexpr auto Answer = std::chrono::milliseconds(5);
const QString Script = QStringLiteral("WAITFOR DELAY '00:00:00.005'");
const QString User = QStringLiteral("bench");
const QString Password = QStringLiteral("Bench-Pw-1");

QString databaseName(int i)
{
    return QStringLiteral("db%1").arg(i, 4, 10, QLatin1Char('0'));
}

int serve()
{
    testing::TdsTestServerOptions options;
    for (int i = 1; i <= Databases; ++i)
        options.databases.append(databaseName(i));
    options.logins = {{User, Password, {}}};
    testing::TdsTestServer server(options);
    server.onBatch(Script, testing::Reply().delay(Answer).done());
    std::printf("port %u\n", unsigned(server.port()));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

struct Bench {
    QProcess server;
    QString serverName;
    sql::SqlPasswords passwords{std::make_shared<bench::MemorySecretStore>()};
    std::shared_ptr<sql::SqlService> service = std::make_shared<sql::SqlService>(sql::SqlTokenCredential(), passwords);
    QList<sql::SqlTarget> targets;
    std::vector<double> wallSeconds;
    std::vector<double> cpuSeconds;
    std::vector<double> setUpSeconds;
    std::vector<double> clientCpuSeconds; // of one database through the client alone, without the engine
    int connections = 0; // every connection the server saw
};

Bench& bench()
{
    static Bench b;
    return b;
}

bool startServer(const char* program)
{
    Bench& b = bench();
    b.server.start(QString::fromLocal8Bit(program), {QStringLiteral("--serve")});
    if (!b.server.waitForStarted(10000))
        return false;
    while (!b.server.canReadLine() && b.server.waitForReadyRead(30000)) {
    }
    const QString line = QString::fromUtf8(b.server.readLine()).trimmed();
    if (!line.startsWith(u"port "))
        return false;
    b.serverName = QStringLiteral("127.0.0.1,") + line.mid(5);
    b.passwords.set(b.serverName, User, Password, false);
    for (int i = 1; i <= Databases; ++i)
        b.targets.append(sql::SqlTarget{b.serverName, databaseName(i), sql::SqlSignIn::SqlLogin, true, User});
    return true;
}

void stopServer()
{
    Bench& b = bench();
    b.server.closeWriteChannel();
    if (!b.server.waitForFinished(10000))
        b.server.kill();
}

// User and system CPU time of this process (RUSAGE_SELF) or of its ended children (RUSAGE_CHILDREN).
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Opening one connection and closing it: TCP, TLS inside pre-login, the login.
void OneConnectionSetUp(benchmark::State& state)
{
    Bench& b = bench();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        b.service->open(b.targets.front(), platform::CancelToken())->close();
        ++b.connections;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        b.setUpSeconds.push_back(seconds);
        state.SetIterationTime(seconds);
    }
}

// The same work for one database straight through the client, one after the other: what the engine's CPU
// time per database is compared with.
void OneDatabaseWithoutTheEngine(benchmark::State& state)
{
    Bench& b = bench();
    sqlclient::SqlCommand command;
    command.text = Script;
    int i = 0;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        const auto connection = b.service->open(b.targets[i++ % Databases], platform::CancelToken());
        auto reader = connection->executeReader(command, platform::CancelToken());
        reader->close();
        reader.reset();
        connection->close();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        b.clientCpuSeconds.push_back(cpuSeconds(RUSAGE_SELF) - cpuBefore);
        ++b.connections;
    }
}

void OneBatchOnAThousandDatabases(benchmark::State& state)
{
    Bench& b = bench();
    vellamont::VellamontService engine(b.service);
    vellamont::RunOptions options;
    options.atATime = AtATime;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        const vellamont::RunResult result = engine.run(b.targets, Script, options, nullptr, platform::CancelToken());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        b.cpuSeconds.push_back(cpuSeconds(RUSAGE_SELF) - cpuBefore);
        b.wallSeconds.push_back(seconds);
        b.connections += Databases;
        state.SetIterationTime(seconds);
        if (result.succeeded() != Databases)
            state.SkipWithError("not every database succeeded");
    }
    state.counters["databases/s"] =
        benchmark::Counter(double(Databases) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(OneConnectionSetUp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(OneDatabaseWithoutTheEngine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(OneBatchOnAThousandDatabases)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void printSummary()
{
    const Bench& b = bench();
    const double setUp = median(b.setUpSeconds);
    const double wall = median(b.wallSeconds);
    const double engineCpu = median(b.cpuSeconds) / Databases;
    const double serverPerConnection = b.connections ? cpuSeconds(RUSAGE_CHILDREN) / b.connections : 0.0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double ideal = double(Databases) / AtATime * std::chrono::duration<double>(Answer).count() + setUp;
    if (wall <= 0)
        return;
    std::printf("\n%d databases, %d at a time, each answering after %lld ms (median of the runs):\n"
                "  one connection's set-up   %8.1f ms\n"
                "  ideal                     %8.1f ms  (%d / %d x %lld ms + set-up)\n"
                "  wall time                 %8.1f ms  (%.2fx the ideal)\n"
                "  engine CPU per database   %8.3f ms  (the client alone: %.3f ms)\n"
                "  server CPU per connection %8.3f ms  (the test server, in its own process)\n"
                "  CPU floor                 %8.1f ms  (engine and server CPU of %d databases over %u cores)\n",
                Databases, AtATime, static_cast<long long>(Answer.count()), setUp * 1e3, ideal * 1e3, Databases,
                AtATime, static_cast<long long>(Answer.count()), wall * 1e3, wall / ideal,
                engineCpu * 1e3, median(b.clientCpuSeconds) * 1e3, serverPerConnection * 1e3,
                (engineCpu + serverPerConnection) * Databases / cores * 1e3, Databases, cores);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--serve")
        return serve();
    benchmark::Initialize(&argc, argv);
    if (!startServer(argv[0])) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopServer();
    printSummary();
    return 0;
}
