/*
 * Checks that opening the logs folder creates it when missing and hands its file URL to the
 * launcher, and that without a window no folder is created and no URL is opened.
 */
#include "desktop/settings/logs_folder.h"

#include "../../common/run_task.h"
#include "../../core/scoped_env.h"

#include "../recording_launcher.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

class LogsFolderTest : public ::testing::Test {
protected:
    QTemporaryDir data;
    // Takes its value from data, so it must stay declared after it: members are initialised in the
    // order they are declared.
    core::testing::ScopedEnv xdgData{"XDG_DATA_HOME", data.path().toLocal8Bit()};
    testing::RecordingLauncher launcher;
};

TEST_F(LogsFolderTest, CreatesAMissingFolderAndOpensIt)
{
    QWidget window;
    quarlend::testing::runTask(LogsFolder::openAsync(&window));
    const QString folder = data.path() + QStringLiteral("/Quarlend/logs");
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(launcher.opened(), QList<QUrl>{QUrl::fromLocalFile(folder)});
}

TEST_F(LogsFolderTest, WithoutAWindowNothingHappens)
{
    quarlend::testing::runTask(LogsFolder::openAsync(nullptr));
    EXPECT_FALSE(QDir(data.path() + QStringLiteral("/Quarlend")).exists());
    EXPECT_TRUE(launcher.opened().isEmpty());
}

} // namespace
} // namespace quarlend::desktop

