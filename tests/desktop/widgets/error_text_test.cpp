/*
 * Checks the text that ErrorText::short_ gives for a failure, and the log entry each call leaves.
 * The first test sends a table of failures through it and compares whole texts. The second turns
 * the diagnostic log on in a temporary folder and counts the entries before and after two calls.
 * The log is a state of the whole process, so the fixture turns it off on both sides of a test.
 */
#include "desktop/widgets/error_text.h"

#include "core/diagnostics/diagnostic_log.h"
#include "entra/identity_exceptions.h"
#include "platform/errors.h"
#include "../../common/qt_print.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quarlend::desktop {
namespace {

using core::DiagnosticLog;
using entra::RequestFailedException;

// A failure of its own kind that happens to derive from the Azure request failure.
class VaultRequestFailedException : public RequestFailedException {
public:
    using RequestFailedException::RequestFailedException;
};

// The type has to be named by the caller, because make_exception_ptr stores the failure under its
// static type, and the text shown depends on that type.
template <typename Failure>
std::exception_ptr failureOf(const QString& message)
{
    return std::make_exception_ptr(Failure(message));
}

std::exception_ptr requestFailure(const QString& message)
{
    return std::make_exception_ptr(RequestFailedException(message, 403, QStringLiteral("Forbidden")));
}

// The text expected when the message names the client's address; networkText is for a message
// without an address line.
const QString addressText =
    QStringLiteral("The vault's firewall blocks your address 203.0.113.7. Add it under the vault's Networking, or "
                   "use an allowed network.");
const QString networkText =
    QStringLiteral("The vault's firewall blocks your network. Add your address under the vault's Networking, or use "
                   "an allowed network.");

struct Case {
    const char* name;
    std::exception_ptr failure;
    // The whole text expected, blanks and line ends included.
    QString shown;
};

TEST(ErrorTextTest, ShowsTheMessageOrTheShortFormOfAFailedAzureRequest)
{
    // Blanks at the front and a Windows line end show the difference: a request failure is cut to
    // "Access denied to secret 'sql-admin'.", while other failures keep each character.
    const QString twoLines = QStringLiteral("  Access denied to secret 'sql-admin'.\r\n  Status: 403 (Forbidden)");
    // For a request failure the marker ForbiddenByFirewall decides first, and its letter case
    // counts: with a small f only the first line, "Forbidden.", is shown. With the marker, the
    // first line labelled "Client address:" gives the address, trimmed. If nothing follows the
    // label, the address text is still used, with a gap before the full stop; if no line has the
    // label, the network text is used. On a failure of another type the marker means nothing.
    const Case cases[] = {
        {"other failure keeps both lines", failureOf<platform::InvalidOperationError>(twoLines), twoLines},
        {"request failure keeps its first line, trimmed", requestFailure(twoLines),
         QStringLiteral("Access denied to secret 'sql-admin'.")},
        {"a type derived from the request failure is another failure",
         std::make_exception_ptr(VaultRequestFailedException(twoLines, 403)), twoLines},
        {"standard failure", std::make_exception_ptr(std::runtime_error("disk full")), QStringLiteral("disk full")},
        {"empty request failure", requestFailure(QString()), QString()},
        {"firewall with the client's address",
         requestFailure(QStringLiteral("Client address is not authorized.\nStatus: 403 (Forbidden)\n"
                                       "ErrorCode: ForbiddenByFirewall\nClient address: 203.0.113.7\n")),
         addressText},
        {"indented address line, blanks around the address",
         requestFailure(QStringLiteral("Forbidden.\r\nErrorCode: ForbiddenByFirewall\r\n\t  Client address:   "
                                       "203.0.113.7 \r\nCaller: appid=1")),
         addressText},
        {"the first address line counts",
         requestFailure(QStringLiteral("ForbiddenByFirewall\nClient address: 203.0.113.7\nClient address: "
                                       "198.51.100.1")),
         addressText},
        {"address line without an address",
         requestFailure(QStringLiteral("ErrorCode: ForbiddenByFirewall\nClient address:")),
         QStringLiteral("The vault's firewall blocks your address . Add it under the vault's Networking, or use an "
                        "allowed network.")},
        {"firewall without an address line",
         requestFailure(QStringLiteral("Forbidden.\nErrorCode: ForbiddenByFirewall\nCaller: appid=1")), networkText},
        {"address label in other letter case is no address line",
         requestFailure(QStringLiteral("Forbidden.\nErrorCode: ForbiddenByFirewall\nclient address: 203.0.113.7")),
         networkText},
        {"marker in other letter case does not count",
         requestFailure(QStringLiteral("Forbidden.\nErrorCode: forbiddenByFirewall\nClient address: 203.0.113.7")),
         QStringLiteral("Forbidden.")},
        {"firewall marker on another failure",
         failureOf<platform::HttpRequestError>(QStringLiteral("ForbiddenByFirewall\nClient address: 203.0.113.7")),
         QStringLiteral("ForbiddenByFirewall\nClient address: 203.0.113.7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorText::short_(c.failure), c.shown);
    }
}

class ErrorTextLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DiagnosticLog::turnOff(); // in case QUARLEND_DIAGNOSTICS turned it on for this process
        // A fatal failure here keeps the test's body from running without a folder.
        ASSERT_TRUE(temp.isValid());
    }
    // Runs after a failed assertion too, so the log does not stay on for later tests. It also
    // comes before temp is destroyed and its folder removed.
    void TearDown() override { DiagnosticLog::turnOff(); }

    // The entries of the log file: lines that begin with the entry's time stamp.
    static QStringList entriesIn(const QString& path)
    {
        QFile file(path);
        // Not an ASSERT, which needs a function that returns void. If the file does not open, the
        // test fails and the list comes back empty.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        static const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z \[)"));
        QStringList entries;
        // A message of several lines is one entry: its further lines have no stamp and are passed
        // over, such as "Status: 503" below.
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (stamp.match(line).hasMatch())
                entries << line;
        }
        return entries;
    }

    QTemporaryDir temp;
};

TEST_F(ErrorTextLogTest, EachCallLeavesExactlyOneEntryUnderScreen)
{
    const std::optional<QString> path = DiagnosticLog::turnOn(temp.path());
    ASSERT_TRUE(path.has_value());
    // Taken after the log is turned on, so that entries written by then are not counted as the
    // calls' own.
    const qsizetype before = entriesIn(*path).size();

    // A cause inside the request failure, to show that it gets no entry of its own.
    const std::exception_ptr inner = failureOf<platform::IoError>(QStringLiteral("connection reset"));
    ErrorText::short_(std::make_exception_ptr(
        RequestFailedException(QStringLiteral("Service unavailable.\nStatus: 503"), 503, QString(), inner)));
    ErrorText::short_(failureOf<platform::InvalidOperationError>(QStringLiteral("Nothing to run.")));

    const QStringList entries = entriesIn(*path);
    // Fatal, because the checks below read the entries at before and before + 1, which must exist.
    // The first is from the request failure, the second from the other one.
    ASSERT_EQ(entries.size(), before + 2) << entries.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(entries[before].contains(QStringLiteral("[Screen] What the screen shows failed: ")));
    EXPECT_TRUE(entries[before].contains(QStringLiteral("Service unavailable.")));
    EXPECT_TRUE(entries[before + 1].contains(QStringLiteral("[Screen] What the screen shows failed: ")));
    EXPECT_TRUE(entries[before + 1].contains(QStringLiteral("Nothing to run.")));
}

} // namespace
} // namespace quarlend::desktop
