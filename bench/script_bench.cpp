// Throughput of batch splitting and data-change detection over a generated script of about 50 MB,
// against the floor of one plain pass that only finds the line ends of the same text.
//
//   ./bench/run.sh script_bench

#include "vellamont/script_changes.h"
#include "vellamont/script_splitter.h"
#include "vellamont/sql_code.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace quarlend::vellamont;

namespace {

QString makeScript(qsizetype targetSize)
{
    QString script;
    script.reserve(targetSize + 4096);
    for (int i = 0; script.size() < targetSize; ++i) {
        const QString n = QString::number(i);
        script += u"-- step "_qs + n + u": refresh the log\n"_qs;
        script += u"/* a comment that mentions\n   GO and 'quotes' /* nested */ still inside\n*/\n"_qs;
        script += u"INSERT INTO dbo.Log (Id, Note) VALUES ("_qs + n + u", N'it''s a note -- no comment');\n"_qs;
        script += u"SELECT [odd]]name], \"quoted id\", @@ROWCOUNT FROM dbo.T WHERE name = 'GO' AND id > "_qs + n
                  + u";\n"_qs;
        script += u"UPDATE t SET a = a + 1 WHERE b = 'x' -- trailing\n"_qs;
        script += (i % 7 == 0) ? u"GO 3\n"_qs : u"go\n"_qs;
        if (i % 100 == 0)
            script += u"select a into #t from s\r\nexec dbo.p\r\nGO\r\n"_qs;
    }
    return script;
}

const QString& script()
{
    static const QString text = makeScript(50 * 1024 * 1024);
    return text;
}

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script().size()));
}

void LineEnds(benchmark::State& state)
{
    const QStringView text = script();
    for (auto _ : state) {
        qsizetype count = 0;
        for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1))
            ++count;
        benchmark::DoNotOptimize(count);
    }
    setBytes(state);
}

void Mask(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SqlCode::mask(script()));
    setBytes(state);
}

void Split(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ScriptSplitter::split(script()));
    setBytes(state);
}

void FindChanges(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ScriptChanges::find(script()));
    setBytes(state);
}

BENCHMARK(LineEnds)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Mask)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Split)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(FindChanges)->Unit(benchmark::kMillisecond)->MinTime(2);

// Keeps each run's time so the ratios against the floor can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::printf("script: %.1f MB, %lld batches\n", double(script().size()) / (1024 * 1024),
                static_cast<long long>(ScriptSplitter::split(script()).size()));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto floor = reporter.times.find("LineEnds/min_time:2.000");
    if (floor != reporter.times.end()) {
        for (const auto& [name, time] : reporter.times)
            std::printf("%-28s %6.2fx the line-end floor\n", name.c_str(), time / floor->second);
    }
    benchmark::Shutdown();
    return 0;
}
