// What an answer costs in memory, against a TLS server on 127.0.0.1. A program of its own: freed memory must
// leave the process's resident set at once to be counted right, so AddressSanitizer keeps no quarantine here.
#include "assistant/assistant_exception.h"
#include "assistant/providers/anthropic_provider.h"
#include "assistant/sse_parser.h"
#include "../common/run_task.h"
#include "provider_server_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=0";
}

using namespace quarlend::assistant;
using quarlend::testing::HttpsChunk;
using quarlend::testing::HttpsReply;
using quarlend::testing::HttpsRequest;
using quarlend::testing::runTask;
using quarlend::assistant::testing::eventStream;
using quarlend::assistant::testing::ProviderServerFixture;

namespace {

constexpr qint64 mebibyte = 1024 * 1024;

// The most the process has held resident since the last resetPeak(), in bytes.
qint64 peakResident()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    ADD_FAILURE() << "no VmHWM in /proc/self/status";
    return 0;
}

// False when the kernel does not let the peak be reset: the figures would then say nothing.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

class ProviderMemoryTest : public ProviderServerFixture<::testing::Test> {
protected:
    // The peak resident set while one question is asked and answered (or fails).
    qint64 peakWhileAsking()
    {
        if (!resetPeak())
            return -1;
        AnthropicProvider provider;
        const AssistantSettings settings{AssistantProvider::Anthropic, server.url().toString(), u"claude-sonnet-5"_qs};
        const QList<AssistantMessage> history{AssistantMessage{AssistantRole::User, u"Which databases are big?"_qs, {}, {}, {}}};
        try {
            runTask(provider.askAsync(settings, u"sk-memory"_qs, u"You help with T-SQL."_qs, history, {}, {}, {}));
        } catch (const AssistantException& e) {
            failure = e.message();
        }
        return peakResident();
    }

    QString failure;
};

TEST_F(ProviderMemoryTest, ALineThatNeverEndsHoldsLittleMoreThanItsBound)
{
    QFile recorded(QStringLiteral(QUARLEND_ASSISTANT_TEST_DATA "/streams/anthropic-tool-use.sse"));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    server.on("POST", "/v1/messages", [stream = recorded.readAll().toStdString()](const HttpsRequest&) {
        return eventStream({{.data = stream}});
    });
    const qint64 plain = peakWhileAsking();
    if (plain < 0)
        GTEST_SKIP() << "the peak resident set cannot be reset here (/proc/self/clear_refs)";
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

    // 100 MiB of one line, sent as bytes the server does not compress.
    server.on("POST", "/v1/messages", [](const HttpsRequest&) {
        return HttpsReply{.contentType = "application/octet-stream",
                          .chunks = {{.data = "data: "}, {.data = std::string(64 * 1024, 'x'), .times = 1600}}};
    });
    const qint64 endless = peakWhileAsking();
    EXPECT_EQ(failure, u"The answer was stopped: the provider sent a line longer than 16 MiB, which is no answer "
                       u"text."_qs);

    RecordProperty("plain_peak_kib", std::to_string(plain / 1024));
    RecordProperty("endless_line_peak_kib", std::to_string(endless / 1024));
    EXPECT_LE(endless - plain, SseParser::maxLineLength + 64 * mebibyte)
        << "a plain question peaks at " << plain / mebibyte << " MiB, an endless line at " << endless / mebibyte
        << " MiB";
}

} // namespace
