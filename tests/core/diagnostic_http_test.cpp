#include "core/diagnostics/diagnostic_http.h"
#include "core/diagnostics/diagnostic_log.h"
#include "platform/errors.h"
#include "../common/qt_print.h"
#include "log_files.h"
#include "run_task.h"
#include "support/loopback_https_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcoronetworkreply.h>

using quarlend::core::DiagnosticHttp;
using quarlend::core::DiagnosticLog;
using quarlend::core::HttpCompletionOption;
using quarlend::core::HttpRequest;
using quarlend::core::HttpResponse;
using quarlend::core::testing::readLines;
using quarlend::core::testing::readText;
using quarlend::core::testing::runTask;
using quarlend::platform::CancelSource;
using quarlend::platform::HttpRequestError;
using quarlend::platform::OperationCancelledError;
using quarlend::platform::TimeoutError;
using quarlend::testing::HttpsReply;
using quarlend::testing::HttpsRequest;
using quarlend::testing::LoopbackHttpsServer;

namespace {

class DiagnosticHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DiagnosticLog::turnOff();
        ASSERT_TRUE(temp.isValid());
        const std::optional<QString> path = DiagnosticLog::turnOn(temp.path() + u"/logs"_qs);
        ASSERT_TRUE(path);
        logPath = *path;

        server.on("GET", "/ok", [](const HttpsRequest&) { return text("hello"); });
        server.on("POST", "/ok", [](const HttpsRequest& request) { return text("posted " + request.body); });
        server.on("GET", "/missing", [](const HttpsRequest&) { return text("no such thing", 404); });
        server.on("GET", "/bad", [](const HttpsRequest&) {
            return HttpsReply{.status = 400, .body = R"({"error":{"code":"BadRequest"}})"};
        });
        server.on("GET", "/path/*/*", [](const HttpsRequest&) { return HttpsReply{.status = 503}; });
        // Waits until release().
        server.on("GET", "/slow", [](const HttpsRequest&) {
            HttpsReply reply = text("late");
            reply.held = true;
            return reply;
        });
        // The second half waits until release().
        server.on("GET", "/stream", [](const HttpsRequest&) {
            return HttpsReply{.contentType = "text/plain", .chunks = {{.data = "first;"}, {.data = "second", .held = true}}};
        });
    }
    void TearDown() override { DiagnosticLog::turnOff(); }

    static HttpsReply text(std::string body, int status = 200)
    {
        return HttpsReply{.status = status, .body = std::move(body), .contentType = "text/plain"};
    }

    HttpResponse send(const QString& pathAndQuery, QByteArray method = "GET", QByteArray body = {},
                      quarlend::platform::CancelToken cancel = {},
                      HttpCompletionOption completion = HttpCompletionOption::ResponseContentRead)
    {
        HttpRequest request{std::move(method), QNetworkRequest(server.url(pathAndQuery)), std::move(body)};
        return runTask(DiagnosticHttp::sendAsync(client, std::move(request), std::move(cancel), completion));
    }

    // The entries written since the log was turned on.
    QStringList entries() const { return readLines(logPath).mid(4); }

    QTemporaryDir temp;
    QString logPath;
    LoopbackHttpsServer server;
    QNetworkAccessManager client;
};

bool matches(const QString& pattern, const QString& line)
{
    return QRegularExpression(pattern).match(line).hasMatch();
}

const QString stamp = QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z \[Azure\] )");

} // namespace

TEST_F(DiagnosticHttpTest, AnErrorStatusIsAResponseAndIsLoggedWithIt)
{
    const HttpResponse response = send(u"/missing"_qs);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    EXPECT_EQ(response->readAll(), QByteArray("no such thing"));

    const QStringList lines = entries();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(matches(stamp + u"GET 127\\.0\\.0\\.1/missing 404 in \\d+ ms$"_qs, lines[0])) << lines[0].toStdString();
}

TEST_F(DiagnosticHttpTest, ABadRequestIsAResponseWithItsBody)
{
    const HttpResponse response = send(u"/bad"_qs);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
    EXPECT_EQ(response->readAll(), QByteArray(R"({"error":{"code":"BadRequest"}})"));
}

TEST_F(DiagnosticHttpTest, LogsMethodHostAndPathButNoQueryUserOrPort)
{
    const QString secret = u"sk-live-7d6c5b4a3f2e"_qs;
    const HttpResponse posted = send(u"/ok?api_key="_qs + secret + u"&sig=abc#part"_qs, "POST", "body");
    EXPECT_EQ(posted->readAll(), QByteArray("posted body"));
    HttpRequest withUser{"GET", QNetworkRequest(server.url(u"/path/a%20b/c"_qs)), {}};
    QUrl url = withUser.request.url();
    url.setUserInfo(u"ann:"_qs + secret);
    withUser.request.setUrl(url);
    const HttpResponse unavailable = runTask(DiagnosticHttp::sendAsync(client, withUser));
    EXPECT_EQ(unavailable->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);

    const QStringList lines = entries();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(matches(stamp + u"POST 127\\.0\\.0\\.1/ok 200 in \\d+ ms$"_qs, lines[0])) << lines[0].toStdString();
    EXPECT_TRUE(matches(stamp + u"GET 127\\.0\\.0\\.1/path/a%20b/c 503 in \\d+ ms$"_qs, lines[1])) << lines[1].toStdString();
    EXPECT_FALSE(readText(logPath).contains(secret));
}

TEST_F(DiagnosticHttpTest, ACancelByTheCallerWritesNoLine)
{
    CancelSource cancel;
    server.on("GET", "/slow", [&](const HttpsRequest&) {
        cancel.cancel(); // from the server's thread, while the request waits
        HttpsReply reply = text("late");
        reply.held = true;
        return reply;
    });
    EXPECT_THROW(send(u"/slow"_qs, "GET", {}, cancel.token()), OperationCancelledError);
    EXPECT_EQ(server.requests().size(), 1u);

    EXPECT_THROW(send(u"/ok"_qs, "GET", {}, cancel.token()), OperationCancelledError);
    EXPECT_EQ(server.requests().size(), 1u) << "an already cancelled request is not sent";
    EXPECT_TRUE(entries().isEmpty()) << entries().join(u'\n').toStdString();
}

TEST_F(DiagnosticHttpTest, TheClientsOwnTimeOutIsLoggedAsAFailure)
{
    client.setTransferTimeout(200);
    EXPECT_THROW(send(u"/slow"_qs), TimeoutError);

    const QStringList lines = entries();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(matches(stamp + u"GET 127\\.0\\.0\\.1/slow after \\d+ ms failed: quarlend::platform::TimeoutError: .+$"_qs,
                        lines[0]))
        << lines[0].toStdString();
}

TEST_F(DiagnosticHttpTest, ARefusedConnectionIsLoggedAndThrown)
{
    QTcpServer placeholder; // a port that was free a moment ago and has nobody listening now
    ASSERT_TRUE(placeholder.listen(QHostAddress::LocalHost));
    const quint16 port = placeholder.serverPort();
    placeholder.close();

    HttpRequest request{"GET", QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/gone?x=1").arg(port))), {}};
    try {
        runTask(DiagnosticHttp::sendAsync(client, request));
        FAIL() << "a refused connection gave a response";
    } catch (const HttpRequestError& e) {
        EXPECT_FALSE(e.statusCode().has_value());
    }
    const QStringList lines = entries();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(matches(stamp + u"GET 127\\.0\\.0\\.1/gone after \\d+ ms failed: quarlend::platform::HttpRequestError: .+$"_qs,
                        lines[0]))
        << lines[0].toStdString();
}

TEST_F(DiagnosticHttpTest, HeadersReadHandsTheReplyBackBeforeTheBody)
{
    const HttpResponse response =
        send(u"/stream"_qs, "GET", {}, {}, HttpCompletionOption::ResponseHeadersRead);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_FALSE(response->isFinished());
    ASSERT_EQ(entries().size(), 1);
    EXPECT_TRUE(matches(stamp + u"GET 127\\.0\\.0\\.1/stream 200 in \\d+ ms$"_qs, entries()[0]));

    server.release();
    QByteArray body = response->readAll();
    while (!response->isFinished()) {
        runTask(qCoro(response.get()).waitForFinished());
    }
    body += response->readAll();
    EXPECT_EQ(body, QByteArray("first;second"));
}

TEST_F(DiagnosticHttpTest, PercentEscapesInThePathAreLoggedAsTheyAre)
{
    const HttpResponse response = send(u"/path/a%2Fb%3Ac"_qs);
    EXPECT_EQ(response->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);

    QTcpServer placeholder; // nobody listens on this port once it is closed
    ASSERT_TRUE(placeholder.listen(QHostAddress::LocalHost));
    const quint16 port = placeholder.serverPort();
    placeholder.close();
    const QUrl gone(u"http://127.0.0.1:"_qs + QString::number(port) + u"/gone%3A%2F"_qs);
    EXPECT_THROW(runTask(DiagnosticHttp::sendAsync(client, HttpRequest{"GET", QNetworkRequest(gone), {}})),
                 HttpRequestError);

    const QStringList lines = entries();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(matches(stamp + u"GET 127\\.0\\.0\\.1/path/a%2Fb%3Ac 503 in \\d+ ms$"_qs, lines[0])) << lines[0].toStdString();
    EXPECT_TRUE(matches(stamp + u"GET 127\\.0\\.0\\.1/gone%3A%2F after \\d+ ms failed: quarlend::platform::HttpRequestError: .+$"_qs,
                        lines[1]))
        << lines[1].toStdString();
}
