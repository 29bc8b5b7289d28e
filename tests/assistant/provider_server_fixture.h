#pragma once
// What the tests against a provider's TLS server on 127.0.0.1 set up alike: the server, a diagnostics log in a
// temporary folder, a deadline that fails a stuck exchange rather than hang, and streamed replies.

#include "assistant/provider_http.h"
#include "core/diagnostics/diagnostic_log.h"
#include "support/loopback_https_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace quarlend::assistant::testing {

// Held pieces or replies wait for release(); the server releases them when it goes.
inline quarlend::testing::HttpsReply eventStream(std::vector<quarlend::testing::HttpsChunk> chunks)
{
    return quarlend::testing::HttpsReply{.contentType = "text/event-stream", .chunks = std::move(chunks)};
}

// Base: ::testing::Test or ::testing::TestWithParam<...>.
template <class Base>
class ProviderServerFixture : public Base {
protected:
    void SetUp() override
    {
        using namespace std::chrono_literals;
        ASSERT_TRUE(temp.isValid());
        core::DiagnosticLog::turnOff();
        ASSERT_TRUE(core::DiagnosticLog::turnOn(temp.path() + u"/logs"_qs));
        // Long enough never to strike a working exchange; a client that waited for a whole held body would
        // fail by it rather than hang.
        ProviderHttp::setDeadline(30s);
    }
    void TearDown() override
    {
        using namespace std::chrono_literals;
        // The shared client would keep its connection open, and the server would wait for it to idle out.
        ProviderHttp::client().clearConnectionCache();
        core::DiagnosticLog::turnOff();
        ProviderHttp::setDeadline(600s);
    }

    // Every file's text in the temporary folder: the logs, crash files and anything else the test wrote.
    QString loggedText() const
    {
        QString all;
        QDirIterator files(temp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }

    QTemporaryDir temp;
    quarlend::testing::LoopbackHttpsServer server;
};

} // namespace quarlend::assistant::testing
