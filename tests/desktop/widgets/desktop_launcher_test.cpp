#include "desktop/widgets/desktop_launcher.h"

#include "../../common/run_task.h"

#include "../recording_launcher.h"

#include <QFile>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

using testing::RecordingLauncher;

const QUrl page(QStringLiteral("https://example.org/"));

// As gio, kde-open and exo-open do: the program for the target starts in the background and the launcher ends at
// once. The program writes a warning on its error output once told to, then notes that it lived on; it gives up
// waiting when the launcher's folder is gone, or after a minute, so a test that died leaves nothing behind.
constexpr char startsAProgram[] = R"(
(
  n=0
  while [ -d "$dir" ] && [ ! -e "$dir/warn" ] && [ $n -lt 1200 ]; do n=$((n + 1)); sleep 0.05; done
  echo '(editor:4242): Gtk-WARNING **: Theme parsing error' >&2
  touch "$dir/lived-on"
) &
)";

TEST(DesktopLauncherTest, AProgramItStartsLivesOnPastItsWarningsWhenTheLaunchIsLetGo)
{
    const RecordingLauncher launcher{QByteArray(startsAProgram)};
    quarlend::testing::runTask(DesktopLauncher::openAsync(page));
    // Nothing of the launch is left in this process, as when the tool has ended.
    ASSERT_TRUE(QTest::qWaitFor([] { return DesktopLauncher::atWork() == 0; }));

    QFile warn(launcher.file(QStringLiteral("warn")));
    ASSERT_TRUE(warn.open(QIODevice::WriteOnly));
    warn.close();

    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(launcher.file(QStringLiteral("lived-on"))); }, 10000));
}

// A launcher that fails after a program it ran went on at length: a window shows the start of what was said.
TEST(DesktopLauncherTest, AWindowShowsTheStartOfALongAnswer)
{
    const RecordingLauncher launcher{QByteArray(R"(
yes '(editor:4242): Gtk-WARNING **: Theme parsing error' | head -c 1000000 >&2
echo "xdg-open: no method available for opening '$1'" >&2
exit 4
)")};

    const std::optional<QString> why = quarlend::testing::runTask(
        DesktopLauncher::whyNotOpened(DesktopLauncher::openAsync(page), QStringLiteral("the page")));

    ASSERT_TRUE(why);
    EXPECT_TRUE(why->startsWith(QStringLiteral("Could not open the page: (editor:4242): Gtk-WARNING **: Theme parsing "
                                               "error\n(editor:4242): Gtk-WARNING")));
    EXPECT_TRUE(why->endsWith(QChar(0x2026)));
    EXPECT_LE(why->size(), 2100);
}

} // namespace
} // namespace quarlend::desktop
