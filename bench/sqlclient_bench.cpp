// Reading a result of 1,000,000 rows of mixed types (int, bigint, nvarchar, varchar, decimal, float, bit,
// datetime2, date, uniqueidentifier, a nvarchar with NULLs) from the TDS test server over TLS: our client,
// which decodes every value of every row, against FreeTDS's freebcp, which turns every value into text
// (queryout to /dev/null), on the same server in the same run. Prints rows per second of both and the ratio.
//
//   ./bench/run.sh sqlclient_bench
//
// Both clients run in their own process against the tds-test-server program, each connecting and signing in
// once per repetition.

#include "sqlclient/sql_connection.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

using namespace quarlend::sqlclient;
using quarlend::platform::CancelToken;

namespace {

constexpr std::int64_t Rows = 1'000'000;
const QString Query = QStringLiteral("SELECT TOP (1000000) * FROM mixed");
const QString User = QStringLiteral("bench");
const QString Password = QStringLiteral("Bench-Pw-1");

struct Server {
    QProcess process;
    quint16 port = 0;
    QTemporaryDir folder;
    QString freetdsConf;
};

Server& server()
{
    static Server s;
    return s;
}

bool startServer()
{
    Server& s = server();
    s.process.start(QStringLiteral(TDS_TEST_SERVER_PROGRAM), {"--login", User + u':' + Password});
    if (!s.process.waitForStarted(10000))
        return false;
    while (!s.process.canReadLine() && s.process.waitForReadyRead(10000)) {
    }
    const QString line = QString::fromUtf8(s.process.readLine()).trimmed();
    s.port = line.startsWith(u"port ") ? quint16(line.mid(5).toUInt()) : 0;
    s.freetdsConf = s.folder.filePath(u"freetds.conf"_qs);
    QFile conf(s.freetdsConf);
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    conf.write(QStringLiteral("[bench]\n\thost = 127.0.0.1\n\tport = %1\n\ttds version = 7.4\n\tencryption = require\n"
                              "\tclient charset = UTF-8\n")
                   .arg(s.port)
                   .toUtf8());
    return s.port != 0;
}

void stopServer()
{
    Server& s = server();
    s.process.terminate();
    if (!s.process.waitForFinished(10000))
        s.process.kill();
}

// Seconds of each repetition, by benchmark.
std::map<std::string, std::vector<double>>& timings()
{
    static std::map<std::string, std::vector<double>> t;
    return t;
}

// Folds a value into a number, so that nothing read can be left out.
std::uint64_t fold(const SqlValue& v)
{
    switch (v.kind()) {
    case SqlValue::Kind::String:
        return std::uint64_t(v.as<QString>().size()) + (v.as<QString>().isEmpty() ? 0 : v.as<QString>().front().unicode());
    case SqlValue::Kind::Integer:
        return std::uint64_t(v.as<qint64>());
    case SqlValue::Kind::Float:
        return std::uint64_t(v.as<double>());
    case SqlValue::Kind::Decimal:
        return v.as<SqlDecimal>().low;
    case SqlValue::Kind::DateTime:
        return std::uint64_t(v.as<SqlDateTime>().time.ticks) + std::uint64_t(v.as<SqlDateTime>().date.days);
    case SqlValue::Kind::Date:
        return std::uint64_t(v.as<SqlDate>().days);
    case SqlValue::Kind::Guid:
        return v.as<SqlGuid>().bytes[0];
    case SqlValue::Kind::Bit:
        return v.as<bool>() ? 1 : 0;
    default:
        return std::uint64_t(v.kind());
    }
}

void record(benchmark::State& state, const std::string& client, double seconds)
{
    timings()[client].push_back(seconds);
    state.SetIterationTime(seconds);
}

void SqlClientReadsEveryValue(benchmark::State& state)
{
    SqlConnectionOptions options;
    options.server = u"127.0.0.1,"_qs + QString::number(server().port);
    options.database = u"master"_qs;
    options.applicationName = u"Quarlend"_qs;
    options.trustServerCertificate = true;
    options.userName = User;
    options.password = Password;
    SqlCommand command;
    command.text = Query;
    command.commandTimeoutSeconds = 0;
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SqlConnection connection(options);
        connection.open(CancelToken());
        auto reader = connection.executeReader(command, CancelToken());
        std::int64_t rows = 0;
        while (reader->read()) {
            for (const SqlValue& value : reader->values())
                checksum += fold(value);
            ++rows;
        }
        reader->close();
        if (rows != Rows)
            state.SkipWithError("not every row came");
        record(state, "quarlend", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["rows/s"] = benchmark::Counter(double(Rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void FreeTdsFreebcpQueryout(benchmark::State& state)
{
    const QString freebcp = QStandardPaths::findExecutable(u"freebcp"_qs);
    if (freebcp.isEmpty()) {
        state.SkipWithError("freebcp is missing: install freetds-bin");
        return;
    }
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"FREETDSCONF"_qs, server().freetdsConf);
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        const auto start = std::chrono::steady_clock::now();
        process.start(freebcp, {Query, "queryout", "/dev/null", "-c", "-S", "bench", "-U", User, "-P", Password});
        process.waitForFinished(600000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const QByteArray output = process.readAll();
        if (process.exitCode() != 0 || !output.contains(QByteArray::number(Rows) + " rows copied"))
            state.SkipWithError(("freebcp failed: " + output.toStdString()).c_str());
        record(state, "freetds", seconds);
    }
    state.counters["rows/s"] = benchmark::Counter(double(Rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(SqlClientReadsEveryValue)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(FreeTdsFreebcpQueryout)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

double medianRowsPerSecond(const std::string& client)
{
    std::vector<double>& seconds = timings()[client];
    if (seconds.empty())
        return 0;
    std::sort(seconds.begin(), seconds.end());
    return double(Rows) / seconds[seconds.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!startServer()) {
        std::fprintf(stderr, "tds-test-server did not start\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopServer();
    const double ours = medianRowsPerSecond("quarlend");
    const double freetds = medianRowsPerSecond("freetds");
    if (ours > 0 && freetds > 0) {
        std::printf("\n%lld rows of mixed types over TLS, median of the repetitions:\n"
                    "  Quarlend SQL client  %10.0f rows/s\n"
                    "  FreeTDS freebcp      %10.0f rows/s\n"
                    "  ratio                %10.2f (Quarlend / FreeTDS)\n",
                    static_cast<long long>(Rows), ours, freetds, ours / freetds);
    }
    return 0;
}
