/*
 * Runs the opening of the log folder against a temporary data directory and records the URLs that
 * reach Qt's handler for the file scheme, so no file manager starts. The fixture sets both up
 * before a test body, which runs the coroutine to its end and then checks the disk and the
 * recorded list.
 */
#include "desktop/logs_folder.h"

#include "../common/run_task.h"
#include "../core/scoped_env.h"

#include <QDesktopServices>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

// Stands in for the desktop's file manager: what Qt would hand to xdg-open arrives here.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by slot name, so this text must match the slot below.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

class LogsFolderTest : public ::testing::Test {
protected:
    QTemporaryDir data;
    // Members are initialised in order, so data must stay declared above this.
    core::testing::ScopedEnv xdgData{"XDG_DATA_HOME", data.path().toLocal8Bit()};
    OpenedUrls opened;
};

TEST_F(LogsFolderTest, CreatesAMissingFolderAndOpensIt)
{
    QWidget window;
    quarlend::testing::runTask(LogsFolder::openAsync(&window));
    const QString folder = data.path() + QStringLiteral("/Quarlend/logs");
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
}

TEST_F(LogsFolderTest, WithoutAWindowNothingHappens)
{
    quarlend::testing::runTask(LogsFolder::openAsync(nullptr));
    EXPECT_FALSE(QDir(data.path() + QStringLiteral("/Quarlend")).exists());
    EXPECT_TRUE(opened.urls.isEmpty());
}

} // namespace
} // namespace quarlend::desktop

#include "logs_folder_test.moc"
