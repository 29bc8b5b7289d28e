#include "core/clipboard_writer.h"
#include "../common/qt_print.h"
#include "scoped_env.h"

#include "platform/errors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using quarlend::core::ClipboardTool;
using quarlend::core::ClipboardToolNotStartedError;
using quarlend::core::ClipboardWriter;
using quarlend::core::testing::ScopedEnv;
using quarlend::platform::InvalidOperationError;
using quarlend::platform::IoError;

namespace {

// The message of the InvalidOperationError that the call throws, or a note that it threw none.
template <typename Call>
QString invalidOperationMessage(Call call)
{
    try {
        call();
    } catch (const InvalidOperationError& failure) {
        return failure.message();
    }
    return QStringLiteral("(no InvalidOperationError)");
}

const QString noToolFound = QStringLiteral("No clipboard tool found. Install wl-clipboard (Wayland) or xclip (X11).");
const QString lastSaid = QStringLiteral("No clipboard tool worked. The last said: ");

// A PATH of nothing but a temporary folder of small fake clipboard programs.
class FakeTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = std::make_unique<ScopedEnv>("PATH", QFile::encodeName(dir_.path()));
    }

    QString file(const QString& name) const { return dir_.filePath(name); }

    void addScript(const QString& name, const QByteArray& body, bool executable = true,
                   const QByteArray& interpreter = "#!/bin/sh\n")
    {
        QFile script(file(name));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(interpreter + body);
        script.close();
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (executable)
            permissions |= QFileDevice::ExeOwner;
        ASSERT_TRUE(QFile::setPermissions(file(name), permissions));
    }

    // Exits with the code without reading its input, as wl-copy does without a Wayland display.
    void addFailing(const QString& name, int exitCode)
    {
        addScript(name, ": > '" + QFile::encodeName(file(name + ".started")) + "'\nexit "
                            + QByteArray::number(exitCode) + "\n");
    }

    // Writes its argument words (one a line) to <name>.args and its input to <name>.in, then exits 0.
    void addRecorder(const QString& name)
    {
        addScript(name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                            + QFile::encodeName(file(name + ".args")) + "'\nexec /bin/cat > '"
                            + QFile::encodeName(file(name + ".in")) + "'\n");
    }

    QByteArray contents(const QString& name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }

    bool exists(const QString& name) const { return QFileInfo::exists(file(name)); }

private:
    QTemporaryDir dir_;
    std::unique_ptr<ScopedEnv> path_;
};

} // namespace

TEST_F(FakeTools, ToolTableIsWlCopyThenXclipThenXsel)
{
    const QList<ClipboardTool> expected{{QStringLiteral("wl-copy"), QString()},
                                        {QStringLiteral("xclip"), QStringLiteral("-selection clipboard")},
                                        {QStringLiteral("xsel"), QStringLiteral("--clipboard --input")}};
    EXPECT_EQ(ClipboardWriter::tools(), expected);
}

TEST_F(FakeTools, NoToolInstalledSaysNoneWasFound)
{
    EXPECT_EQ(invalidOperationMessage([] { ClipboardWriter::setText(QStringLiteral("x")); }), noToolFound);
}

TEST_F(FakeTools, EmptyToolListSaysNoneWasFound)
{
    EXPECT_EQ(invalidOperationMessage([] { ClipboardWriter::setTextWithFirst({}, QStringLiteral("x")); }),
              noToolFound);
}

TEST_F(FakeTools, WlCopyFailingAloneIsReportedByItsExitCode)
{
    addFailing(QStringLiteral("wl-copy"), 1);
    EXPECT_EQ(invalidOperationMessage([] { ClipboardWriter::setText(QStringLiteral("x")); }),
              lastSaid + QStringLiteral("wl-copy failed with exit code 1."));
}

TEST_F(FakeTools, ExitCodeWinsOverAnInputTheProgramNeverRead)
{
    addFailing(QStringLiteral("wl-copy"), 1);
    const QString big(4 * 1024 * 1024, u'a'); // far more than a pipe holds
    EXPECT_EQ(invalidOperationMessage([&] { ClipboardWriter::setText(big); }),
              lastSaid + QStringLiteral("wl-copy failed with exit code 1."));
}

TEST_F(FakeTools, StopsAtTheFirstToolThatWorks)
{
    addFailing(QStringLiteral("wl-copy"), 1);
    addRecorder(QStringLiteral("xclip"));
    addRecorder(QStringLiteral("xsel"));
    EXPECT_NO_THROW(ClipboardWriter::setText(QStringLiteral("hello")));
    EXPECT_TRUE(exists(QStringLiteral("wl-copy.started")));
    EXPECT_EQ(contents(QStringLiteral("xclip.args")), QByteArray("-selection\nclipboard\n"));
    EXPECT_EQ(contents(QStringLiteral("xclip.in")), QByteArray("hello"));
    EXPECT_FALSE(exists(QStringLiteral("xsel.args"))) << "xsel is never started";
}

TEST_F(FakeTools, OnlyTheLaterOfTwoFailuresIsReported)
{
    addFailing(QStringLiteral("wl-copy"), 1);
    addFailing(QStringLiteral("xclip"), 2);
    EXPECT_EQ(invalidOperationMessage([] { ClipboardWriter::setText(QStringLiteral("x")); }),
              lastSaid + QStringLiteral("xclip failed with exit code 2."));
}

TEST_F(FakeTools, AProgramThatCannotBeStartedLeavesTheMessageAlone)
{
    addFailing(QStringLiteral("wl-copy"), 3);
    addScript(QStringLiteral("xclip"), "exit 0\n", /*executable=*/false);
    // xsel is missing
    EXPECT_EQ(invalidOperationMessage([] { ClipboardWriter::setText(QStringLiteral("x")); }),
              lastSaid + QStringLiteral("wl-copy failed with exit code 3."));
}

TEST_F(FakeTools, OnlyUnstartableProgramsSayNoneWasFound)
{
    addScript(QStringLiteral("wl-copy"), "exit 0\n", /*executable=*/false);
    ASSERT_TRUE(QDir(file(QString())).mkdir(QStringLiteral("xclip"))); // a folder, not a program
    EXPECT_EQ(invalidOperationMessage([] { ClipboardWriter::setText(QStringLiteral("x")); }), noToolFound);
}

TEST_F(FakeTools, AFoundProgramThatDoesNotStartIsRemembered)
{
    addScript(QStringLiteral("wl-copy"), "exit 0\n", true, "#!/nonexistent/interpreter\n");
    EXPECT_EQ(invalidOperationMessage([] { ClipboardWriter::setText(QStringLiteral("x")); }),
              lastSaid + QStringLiteral("Could not start wl-copy."));
}

TEST_F(FakeTools, AProgramEndedBySignalReportsTheShellsExitCode)
{
    addScript(QStringLiteral("wl-copy"), "kill -TERM $$\n");
    EXPECT_EQ(invalidOperationMessage([] { ClipboardWriter::setText(QStringLiteral("x")); }),
              lastSaid + QStringLiteral("wl-copy failed with exit code 143."));
}

TEST_F(FakeTools, AProgramThatStopsReadingIsAnIoFailure)
{
    addScript(QStringLiteral("quitter"), "exec 0<&-\n/bin/sleep 0.3\nexit 0\n");
    const QString big(4 * 1024 * 1024, u'b');
    EXPECT_THROW(ClipboardWriter::runTool(QStringLiteral("quitter"), QString(), big), IoError);
    addRecorder(QStringLiteral("wl-copy"));
    EXPECT_EQ(invalidOperationMessage([&] {
                  ClipboardWriter::setTextWithFirst({{QStringLiteral("quitter"), QString()}}, big);
              }),
              lastSaid + QStringLiteral("quitter stopped reading its input before it had the whole text."));
    // An I/O failure is remembered and the walk goes on.
    EXPECT_NO_THROW(ClipboardWriter::setTextWithFirst(
        {{QStringLiteral("quitter"), QString()}, {QStringLiteral("wl-copy"), QString()}}, big));
    EXPECT_EQ(contents(QStringLiteral("wl-copy.in")).size(), big.size());
}

TEST_F(FakeTools, RunToolTellsAMissingProgramApart)
{
    EXPECT_THROW(ClipboardWriter::runTool(QStringLiteral("wl-copy"), QString(), QStringLiteral("x")),
                 ClipboardToolNotStartedError);
}

TEST_F(FakeTools, TextArrivesAsUtf8WithoutByteOrderMark)
{
    addRecorder(QStringLiteral("wl-copy"));
    const QString text = QStringLiteral("Grüße – 日本語 😀\r\nzweite Zeile\t\u00A0");
    ClipboardWriter::setText(text);
    const QByteArray received = contents(QStringLiteral("wl-copy.in"));
    EXPECT_EQ(received, text.toUtf8());
    EXPECT_FALSE(received.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(contents(QStringLiteral("wl-copy.args")), QByteArray()) << "wl-copy gets no argument words";
}

TEST_F(FakeTools, EmptyAndMissingTextStillStartTheProgramAndCloseItsInput)
{
    addRecorder(QStringLiteral("wl-copy"));
    ClipboardWriter::setText(QStringLiteral(""));
    EXPECT_EQ(contents(QStringLiteral("wl-copy.in")), QByteArray());
    QFile::remove(file(QStringLiteral("wl-copy.in")));
    ClipboardWriter::setText(QString());
    EXPECT_EQ(contents(QStringLiteral("wl-copy.in")), QByteArray());
}

TEST_F(FakeTools, ArgumentTextIsSplitOnWhiteSpaceWithQuotesGrouping)
{
    addRecorder(QStringLiteral("tool"));
    ClipboardWriter::setTextWithFirst({{QStringLiteral("tool"), QStringLiteral("  --one \"two words\"\tthree ")}},
                                      QStringLiteral("x"));
    EXPECT_EQ(contents(QStringLiteral("tool.args")), QByteArray("--one\ntwo words\nthree\n"));
}

TEST_F(FakeTools, WaitsForTheProgramToExit)
{
    addScript(QStringLiteral("wl-copy"),
              "/bin/cat > /dev/null\n/bin/sleep 0.5\n: > '" + QFile::encodeName(file("done")) + "'\n");
    ClipboardWriter::setText(QStringLiteral("x"));
    EXPECT_TRUE(exists(QStringLiteral("done")));
}

TEST_F(FakeTools, ConcurrentCallsFromSeveralThreadsRunIndependently)
{
    constexpr int threadCount = 4;
    for (int i = 0; i < threadCount; ++i)
        addRecorder(QStringLiteral("tool%1").arg(i));
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<int> failures(threadCount, 0);
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            try {
                ClipboardWriter::setTextWithFirst({{QStringLiteral("tool%1").arg(i), QStringLiteral("-n %1").arg(i)}},
                                                  QStringLiteral("text %1").arg(i));
            } catch (...) {
                failures[i] = 1;
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait());
    for (int i = 0; i < threadCount; ++i) {
        EXPECT_EQ(failures[i], 0);
        EXPECT_EQ(contents(QStringLiteral("tool%1.in").arg(i)), QStringLiteral("text %1").arg(i).toUtf8());
        EXPECT_EQ(contents(QStringLiteral("tool%1.args").arg(i)), QStringLiteral("-n\n%1\n").arg(i).toUtf8());
    }
}

namespace {

// The real clipboard of the X server on DISPLAY, written by the real xclip and xsel and read back by xclip.
class RealClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display (./test.sh runs the tests under xvfb-run)";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xsel")).isEmpty())
            GTEST_SKIP() << "xclip and xsel are needed (scripts/deps.sh installs them)";
        noWayland_ = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt);
    }

    // Takes the selection away from the xclip or xsel that still serves it, so that it exits; a lingering
    // xclip keeps this process's standard output (and so ctest's pipe) open.
    void TearDown() override
    {
        if (noWayland_)
            runQuietly({QStringLiteral("xsel"), QStringLiteral("--clipboard"), QStringLiteral("--clear")});
        noWayland_.reset();
    }

    static std::optional<QByteArray> runQuietly(const QStringList& command)
    {
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(command.first(), command.mid(1));
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    static std::optional<QByteArray> clipboard()
    {
        return runQuietly({QStringLiteral("xclip"), QStringLiteral("-o"), QStringLiteral("-selection"),
                           QStringLiteral("clipboard")});
    }

    // The clipboard once it holds the expected bytes (the tool serves it from a background process that
    // may take a moment to own the selection), or what it last held after 10 seconds.
    static std::optional<QByteArray> clipboardOnceItHolds(const QByteArray& expected)
    {
        QDeadlineTimer deadline(10000);
        std::optional<QByteArray> held;
        do {
            held = clipboard();
            if (held == expected)
                break;
            QThread::msleep(50);
        } while (!deadline.hasExpired());
        return held;
    }

private:
    std::unique_ptr<ScopedEnv> noWayland_;
};

} // namespace

TEST_F(RealClipboard, SetTextCopiesThroughXclip)
{
    const QString text = QStringLiteral("Quarlend clipboard check");
    ClipboardWriter::setText(text);
    EXPECT_EQ(clipboardOnceItHolds(text.toUtf8()), text.toUtf8());
}

TEST_F(RealClipboard, NonAsciiTextComesBackAsItWas)
{
    const QString text = QStringLiteral("Grüße, 日本語 😀\nzweite Zeile");
    ClipboardWriter::setText(text);
    EXPECT_EQ(clipboardOnceItHolds(text.toUtf8()), text.toUtf8());
}

TEST_F(RealClipboard, EmptyTextEmptiesTheClipboard)
{
    ClipboardWriter::setText(QStringLiteral("before"));
    ASSERT_EQ(clipboardOnceItHolds("before"), QByteArray("before"));
    ClipboardWriter::setText(QString());
    EXPECT_EQ(clipboardOnceItHolds(QByteArray()), QByteArray());
}

TEST_F(RealClipboard, XselCopiesToo)
{
    const QString text = QStringLiteral("через xsel");
    ClipboardWriter::setTextWithFirst({{QStringLiteral("xsel"), QStringLiteral("--clipboard --input")}}, text);
    EXPECT_EQ(clipboardOnceItHolds(text.toUtf8()), text.toUtf8());
}

TEST_F(RealClipboard, LargeTextComesBackWhole)
{
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("Zeile %1 – ü\n").arg(i);
    ClipboardWriter::setText(text);
    EXPECT_EQ(clipboardOnceItHolds(text.toUtf8()), text.toUtf8());
}
