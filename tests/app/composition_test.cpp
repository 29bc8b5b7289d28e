#include "app/composition.h"
#include "app/services/list_store.h"
#include "app/viewmodels/main_view_model.h"
#include "app/views/main_window.h"
#include "app/views/name_window.h"
#include "assistant/assistant_service.h"
#include "desktop/quarlend_styles.h"
#include "desktop/settings_store.h"
#include "sql/sql_passwords.h"

#include "../common/qt_print.h"
#include "../desktop/running_task.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace quarlend::app {
namespace {

using desktop::testing::RunningTask;

void put(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

// Reading fails with EIO, whoever runs the test: the process's memory at address 0 is never mapped.
bool unreadable(const QString& path)
{
    return QFile::link(u"/proc/self/mem"_qs, path);
}

QLabel* problemsText(const Composition& composition)
{
    return composition.mainWindow()->findChild<QLabel*>(u"StartupProblemsText"_qs);
}

TEST(Composition, BuildsTheServicesOverTheApplicationFolder)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    put(dir.filePath(u"vellamont-desktop.json"_qs), R"({"lists":[{"name":"Shops"}]})");

    const std::unique_ptr<Composition> composition = Composition::compose(folder.path());
    ASSERT_NE(composition, nullptr);
    VellamontServices& services = composition->services();

    EXPECT_EQ(services.settings().path(), dir.filePath(u"desktop.json"_qs));
    EXPECT_EQ(services.lists().path(), dir.filePath(u"vellamont-desktop.json"_qs));
    ASSERT_EQ(services.lists().lists().size(), 1);
    EXPECT_EQ(services.assistant().store().path(), dir.filePath(u"assistant.json"_qs));
    EXPECT_EQ(&services.passwords(), &sql::SqlPasswords::shared());
    EXPECT_EQ(composition->mainWindow()->windowTitle(), u"Quarlend SQL Vellamont"_qs);
    EXPECT_FALSE(problemsText(*composition)->isVisibleTo(composition->mainWindow()));
    auto* main = qobject_cast<MainWindow*>(composition->mainWindow());
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->viewModel(), &composition->mainViewModel());
    EXPECT_EQ(main->listsView()->model()->rowCount(), 1) << "the lists pane shows the stored list";

    // Dialogs asked for through the services are owned by the main window once it is open.
    composition->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(composition->mainWindow()));
    EXPECT_EQ(composition->ownerWindow(), composition->mainWindow());
    RunningTask<std::optional<QString>> naming(services.windows().askNameAsync(
        u"New list"_qs, QString(), [](const QString&) { return std::optional<QString>(); }));
    NameWindow* window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        window = composition->mainWindow()->findChild<NameWindow*>();
        return window && window->isVisible();
    }));
    EXPECT_EQ(composition->ownerWindow(), window);
    // Every window shows the tool's own icon, which the desktop also finds through the installed entry.
    const QImage icon = desktop::QuarlendStyles::applicationIcon().pixmap(32).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_GT(qAlpha(icon.pixel(16, 16)), 0) << "the icon draws something";
    for (const QWidget* shown : {static_cast<QWidget*>(composition->mainWindow()), static_cast<QWidget*>(window)})
        EXPECT_EQ(shown->windowIcon().pixmap(32).toImage(), icon) << shown->metaObject()->className();
    EXPECT_EQ(QGuiApplication::desktopFileName(), u"quarlend-sql-vellamont"_qs);
    window->reject();
    ASSERT_TRUE(naming.finish());
    EXPECT_EQ(naming.result(), std::nullopt);
}

struct StartCase {
    const char* name;
    // Makes the files in the folder; false when this user cannot be kept from reading a file.
    bool (*make)(const QDir& folder);
    // The start of each line the main window shows, in order; the folder's path stands for "%1".
    std::vector<const char*> lines;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class CompositionStartTest : public ::testing::TestWithParam<StartCase> {};

// A store that cannot be read does not stop the tool: it starts with the defaults or no lists, and the main
// window says why, once for each store.
TEST_P(CompositionStartTest, ShowsEachStoreThatCouldNotBeReadOnce)
{
    const StartCase& c = GetParam();
    QTemporaryDir folder;
    const QDir dir(folder.path());
    if (!c.make(dir))
        GTEST_SKIP() << "this user reads every file";

    const std::unique_ptr<Composition> composition = Composition::compose(folder.path());
    ASSERT_NE(composition, nullptr);
    composition->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(composition->mainWindow()));

    QLabel* text = problemsText(*composition);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->isVisible(), !c.lines.empty());
    EXPECT_EQ(text->property("class").toStringList(), QStringList{u"error"_qs});
    const QStringList shown = text->text().isEmpty() ? QStringList() : text->text().split(u'\n');
    ASSERT_EQ(shown.size(), qsizetype(c.lines.size())) << text->text().toStdString();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QString expected = QString::fromUtf8(c.lines[size_t(i)]).replace(u"%1"_qs, folder.path());
        EXPECT_TRUE(shown[i].startsWith(expected)) << shown[i].toStdString() << "\ndoes not start with\n"
                                                   << expected.toStdString();
    }
    EXPECT_TRUE(composition->services().lists().lists().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, CompositionStartTest,
    ::testing::Values(
        StartCase{"NoFiles", [](const QDir&) { return true; }, {}},
        StartCase{"ListsFileUnreadable",
                  [](const QDir& d) { return unreadable(d.filePath(u"vellamont-desktop.json"_qs)); },
                  {"The saved lists could not be read, so none are shown: Could not read the file "
                   "'%1/vellamont-desktop.json': "}},
        StartCase{"ListsFileWithoutReadPermission",
                  [](const QDir& d) {
                      const QString path = d.filePath(u"vellamont-desktop.json"_qs);
                      put(path, R"({"lists":[{"name":"Shops"}]})");
                      return ::geteuid() != 0 && QFile::setPermissions(path, {});
                  },
                  {"The saved lists could not be read, so none are shown: Could not read the file "
                   "'%1/vellamont-desktop.json': "}},
        StartCase{"ListsFileDamaged",
                  [](const QDir& d) {
                      put(d.filePath(u"vellamont-desktop.json"_qs), R"({"lists": [)");
                      return true;
                  },
                  {"The saved lists file was damaged, so none are shown. It was copied to "
                   "%1/vellamont-desktop.json.damaged; the next change to a list replaces the file."}},
        StartCase{"SettingsUnreadableAndListsDamaged",
                  [](const QDir& d) {
                      put(d.filePath(u"vellamont-desktop.json"_qs), R"(nonsense)");
                      return unreadable(d.filePath(u"desktop.json"_qs));
                  },
                  {"The settings could not be read, so the defaults are in force: Could not read the file "
                   "'%1/desktop.json': ",
                   "The saved lists file was damaged, so none are shown."}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quarlend::app
