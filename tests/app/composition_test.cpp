#include "app/composition.h"
#include "app/services/list_store.h"
#include "app/services/saved_list.h"
#include "assistant/assistant_settings_store.h"
#include "app/viewmodels/main_view_model.h"
#include "app/views/main_window.h"
#include "app/views/name_window.h"
#include "app/views/pick_database_window.h"
#include "assistant/assistant_service.h"
#include "desktop/assistant/assistant_dock.h"
#include "core/identity/sign_in_service.h"
#include "desktop/settings/kept_number.h"
#include "desktop/settings/settings_store.h"
#include "platform/store_reading.h"
#include "desktop/styles/quarlend_styles.h"
#include "platform/errors.h"
#include "sql/sql_passwords.h"

#include "../common/qt_print.h"
#include "../common/store_print.h"
#include "../desktop/running_task.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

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
    if (c.lines.empty())
        return;
    // Once read, the person can put the note away.
    auto* dismiss = composition->mainWindow()->findChild<QPushButton*>(u"DismissProblems"_qs);
    ASSERT_NE(dismiss, nullptr);
    EXPECT_TRUE(dismiss->isVisible());
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_FALSE(text->isVisible());
}

// What the note says of a damaged file holds until the next change replaces the file; a note put away stays away
// while nothing new is said.
TEST(Composition, ALineGoesOnceTheChangeItNamesReplacedTheDamagedFile)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    put(dir.filePath(u"vellamont-desktop.json"_qs), R"({"lists": [)");
    put(dir.filePath(u"desktop.json"_qs), R"({"theme": )");
    const std::unique_ptr<Composition> composition = Composition::compose(folder.path());
    ASSERT_NE(composition, nullptr);
    composition->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(composition->mainWindow()));
    QLabel* text = problemsText(*composition);
    ASSERT_EQ(text->text().split(u'\n').size(), 2) << text->text().toStdString();

    composition->services().lists().save(SavedList(u"Shops"_qs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text->text().contains(u"saved lists"_qs); }))
        << text->text().toStdString();
    EXPECT_TRUE(text->text().startsWith(u"The settings file was damaged"_qs)) << text->text().toStdString();
    EXPECT_TRUE(text->isVisible());

    QTest::mouseClick(composition->mainWindow()->findChild<QPushButton*>(u"DismissProblems"_qs), Qt::LeftButton);
    desktop::DesktopSettings settings = composition->services().settings().current();
    composition->services().settings().save(settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->text().isEmpty(); }));
    EXPECT_FALSE(text->isVisible());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(u"vellamont-desktop.json.damaged"_qs))) << "the copy stays";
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

// A store's file and what an earlier use of the tool left in it.
struct StoreBytes {
    const char* name;
    QByteArray bytes;
};

const std::vector<StoreBytes> savedStores{
    {"desktop.json", R"({"theme": "Dark", "useAzureCli": true})"},
    {"vellamont-desktop.json", R"({"lists": [{"name": "Shops"}, {"name": "Stores"}]})"},
    {"assistant.json", R"({"provider": "openai", "model": "gpt-9"})"},
    {"assistant-dock.txt", "512"},
    {"run-script-pane.txt", "420"},
    {"run-databases-list.txt", "180"},
    {"account.json", R"({"username":"ann@contoso.example","authority":"login.microsoftonline.com",)"
                     R"("homeAccountId":"o.t","tenantId":"t1","clientId":"c","version":"1.0"})"},
};

const std::vector<StoreBytes> damagedStores{
    {"desktop.json", R"({"theme": "Dark",)"},
    {"vellamont-desktop.json", R"({"lists": [{"name": "Shops"})"},
    {"assistant.json", R"({"provider": "openai", "model": 5})"},
    {"assistant-dock.txt", "wide"},
    {"run-script-pane.txt", "half"},
    {"run-databases-list.txt", "tall"},
    {"account.json", R"({"username":)"},
};

struct StoresCase {
    const char* name;
    const std::vector<StoreBytes>* stores;
    // Puts a store's file at the path; false when this user cannot be kept from reading it.
    bool (*make)(const QString& path, const QByteArray& bytes);
    // The start of each line the main window shows, in order; the folder's path stands for "%1".
    std::vector<const char*> lines;
    // The start of the account's error in the header, or none.
    std::optional<const char*> accountError;
    // The start of the assistant's error, or none.
    std::optional<const char*> assistantError;
    // The error a new list meets, or none when it is saved.
    std::optional<const char*> newListError;
};

void PrintTo(const StoresCase& c, std::ostream* os)
{
    *os << c.name;
}

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

template <typename Widget = QWidget>
Widget* shown(const QWidget* parent, const QString& name)
{
    Widget* found = nullptr;
    const bool up = QTest::qWaitFor([&] {
        found = parent->findChild<Widget*>(name);
        return found && found->isVisible();
    });
    return up ? found : nullptr;
}

void click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The button a person presses for a new list: the one in the empty lists pane, or the "+" beside the lists.
QWidget* newListButton(const QWidget* window)
{
    QAbstractButton* found = nullptr;
    (void)QTest::qWaitFor([&] {
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && (button->objectName() == u"EmptyNewListButton"_qs ||
                                        button->toolTip() == u"New list (Ctrl+N)"_qs))
                found = button;
        }
        return found != nullptr;
    });
    return found;
}

class CompositionStoresTest : public ::testing::TestWithParam<StoresCase> {};

// The folders a case puts beside the stores, and that the test lets every one enter again at its end.
const QStringList caseFolders{u"locked"_qs, u"synced"_qs};

const QFileDevice::Permissions ownerAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Whatever a person's stores hold, whether they can be read or not, and whether they are links, the window opens
// and says once what it met, and nothing a person saved is lost to the next change: every byte is still in its
// file, or in the copy the window names, and every link still leads where it led.
TEST_P(CompositionStoresTest, OpensSaysEachProblemOnceAndLosesNoByte)
{
    const StoresCase& c = GetParam();
    QTemporaryDir folder;
    const QDir dir(folder.path());
    for (const StoreBytes& store : *c.stores) {
        if (!c.make(dir.filePath(QString::fromUtf8(store.name)), store.bytes))
            GTEST_SKIP() << "this user reads every file";
    }
    const auto expand = [&](const char* text) { return QString::fromUtf8(text).replace(u"%1"_qs, folder.path()); };
    QHash<QString, QString> links;
    for (const StoreBytes& store : *c.stores) {
        const QString path = dir.filePath(QString::fromUtf8(store.name));
        links.insert(path, QFileInfo(path).symLinkTarget());
    }

    const std::unique_ptr<Composition> composition = Composition::compose(folder.path());
    ASSERT_NE(composition, nullptr);
    auto* window = qobject_cast<MainWindow*>(composition->mainWindow());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    QLabel* problems = problemsText(*composition);
    const QString banner = problems->text();
    const QStringList lines = banner.isEmpty() ? QStringList() : banner.split(u'\n');
    ASSERT_EQ(lines.size(), qsizetype(c.lines.size())) << banner.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(expand(c.lines[size_t(i)]))) << lines[i].toStdString();

    auto* accountError = window->findChild<QLabel*>(u"AccountErrorText"_qs);
    if (c.accountError) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return accountError->isVisible(); }));
        EXPECT_TRUE(accountError->text().startsWith(expand(*c.accountError))) << accountError->text().toStdString();
    }

    // A new list, as a person makes one.
    QStringList listsBefore;
    for (const SavedList& list : composition->services().lists().lists())
        listsBefore << list.name();
    click(newListButton(window));
    auto* naming = shown<NameWindow>(window, QString());
    ASSERT_NE(naming, nullptr);
    QTest::keyClicks(naming->findChild<QWidget*>(u"NameBox"_qs), u"Estate"_qs);
    click(naming->findChild<QWidget*>(u"OkButton"_qs));
    if (c.newListError) {
        auto* error = shown<QLabel>(window, u"ErrorText"_qs);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->text(), expand(*c.newListError));
        EXPECT_TRUE(composition->services().lists().lists().isEmpty());
    } else {
        auto* picker = shown<PickDatabaseWindow>(window, QString());
        ASSERT_NE(picker, nullptr);
        QTest::keyClick(picker, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !composition->mainViewModel().newListCommand()->isRunning(); }));
        EXPECT_EQ(composition->services().lists().lists().size(), listsBefore.size() + 1);
    }
    // The new list replaced a damaged lists file that was set aside: its line goes, the others still hold.
    QStringList holding = lines;
    if (!c.newListError) {
        holding.removeIf([](const QString& line) {
            return line.startsWith(u"The saved lists file was damaged"_qs) && line.contains(u"It was copied to"_qs);
        });
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return problems->text() == holding.join(u'\n'); }))
        << "the window still says what holds: " << problems->text().toStdString();

    click(window->assistantToggle());
    if (c.assistantError) {
        auto* error = shown<QLabel>(window->assistantDock(), u"Error"_qs);
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->text().startsWith(expand(*c.assistantError))) << error->text().toStdString();
    }
    EXPECT_TRUE(accountError->isVisible() == c.accountError.has_value()) << accountError->text().toStdString();

    QFile::setPermissions(folder.path(), ownerAll);
    for (const QString& name : caseFolders)
        QFile::setPermissions(dir.filePath(name), ownerAll);
    const QString inside = QFileInfo(folder.path()).canonicalFilePath() + u'/';
    for (const StoreBytes& store : *c.stores) {
        const QString path = dir.filePath(QString::fromUtf8(store.name));
        SCOPED_TRACE(store.name);
        EXPECT_EQ(QFileInfo(path).symLinkTarget(), links.value(path)) << "a link stays as it was";
        // A link to nothing, or to what is no file of the test's, has nothing of the person's to look at.
        if (QFileInfo(path).isSymLink() && !QFileInfo(path).canonicalFilePath().startsWith(inside))
            continue;
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray now = read(path);
        if (now == store.bytes)
            continue;
        const QString copy = path + u".damaged"_qs;
        if (read(copy) == store.bytes) {
            EXPECT_TRUE(banner.contains(copy)) << banner.toStdString();
            continue;
        }
        // Else only the lists file changed, by the new list.
        EXPECT_EQ(QString::fromUtf8(store.name), u"vellamont-desktop.json"_qs);
        for (const QString& list : listsBefore + QStringList{u"Estate"_qs})
            EXPECT_TRUE(now.contains(list.toUtf8())) << now.toStdString();
    }
    const auto isStore = [&](const QString& name, const QString& beside) {
        return std::any_of(c.stores->begin(), c.stores->end(), [&](const StoreBytes& store) {
            return name == QString::fromUtf8(store.name) + beside;
        });
    };
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden))
        EXPECT_TRUE(isStore(name, QString()) || isStore(name, u".damaged"_qs)) << name.toStdString();
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        EXPECT_TRUE(caseFolders.contains(name) || isStore(name, u".damaged"_qs)) << name.toStdString();
        if (!caseFolders.contains(name))
            continue;
        // A store's file written through its link leaves nothing else in the link's folder either.
        for (const QString& held : QDir(dir.filePath(name)).entryList(QDir::Files | QDir::System | QDir::Hidden))
            EXPECT_TRUE(isStore(held, QString())) << name.toStdString() << '/' << held.toStdString();
    }
}

const char* const refusedNewList = "Could not save the lists: The saved lists could not be read. No change is saved "
                                   "until the file can be read and Quarlend is started again.";

const char* const refusedDamagedNewList =
    "Could not save the lists: The saved lists file was damaged and could not be copied aside. No change is saved "
    "until a copy can be made and Quarlend is started again.";

INSTANTIATE_TEST_SUITE_P(
    Stores, CompositionStoresTest,
    ::testing::Values(
        StoresCase{"NoneReadable",
                   &savedStores,
                   [](const QString& path, const QByteArray& bytes) {
                       put(path, bytes);
                       return ::geteuid() != 0 && QFile::setPermissions(path, {});
                   },
                   {"The settings could not be read, so the defaults are in force: Could not read the file "
                    "'%1/desktop.json': Permission denied. No change is saved until the file can be read and "
                    "Quarlend is started again.",
                    "The sign-in record could not be read, so no sign-in is remembered: Could not read the file "
                    "'%1/account.json': Permission denied. No change is saved until the file can be read and "
                    "Quarlend is started again.",
                    "The saved lists could not be read, so none are shown: Could not read the file "
                    "'%1/vellamont-desktop.json': Permission denied. No change is saved until the file can be read "
                    "and Quarlend is started again.",
                    "The assistant's settings could not be read, so it is not set up: Could not read the file "
                    "'%1/assistant.json': Permission denied. No change is saved until the file can be read and "
                    "Quarlend is started again.",
                    "The assistant's width could not be read, so it starts at the usual width: Could not read the "
                    "file '%1/assistant-dock.txt': Permission denied. No change is saved until the file can be read "
                    "and Quarlend is started again.",
                    "The script pane's width could not be read, so it starts at the usual width: Could not read the "
                    "file '%1/run-script-pane.txt': Permission denied. No change is saved until the file can be read "
                    "and Quarlend is started again.",
                    "The databases list's height could not be read, so it starts at the usual height: Could not read "
                    "the file '%1/run-databases-list.txt': Permission denied. No change is saved until the file can "
                    "be read and Quarlend is started again."},
                   "Could not read the file '%1/account.json': Permission denied.",
                   "Could not read the file '%1/assistant.json': Permission denied.",
                   refusedNewList},
        StoresCase{"NoneReadableForAnInputOutputError",
                   &savedStores,
                   [](const QString& path, const QByteArray&) { return unreadable(path); },
                   {"The settings could not be read, so the defaults are in force: Could not read the file "
                    "'%1/desktop.json': Input/output error. No change is saved",
                    "The sign-in record could not be read, so no sign-in is remembered: Could not read the file "
                    "'%1/account.json': Input/output error. No change is saved",
                    "The saved lists could not be read, so none are shown: Could not read the file "
                    "'%1/vellamont-desktop.json': Input/output error. No change is saved",
                    "The assistant's settings could not be read, so it is not set up: Could not read the file "
                    "'%1/assistant.json': Input/output error. No change is saved",
                    "The assistant's width could not be read, so it starts at the usual width: Could not read the "
                    "file '%1/assistant-dock.txt': Input/output error. No change is saved",
                    "The script pane's width could not be read, so it starts at the usual width: Could not read the "
                    "file '%1/run-script-pane.txt': Input/output error. No change is saved",
                    "The databases list's height could not be read, so it starts at the usual height: Could not read "
                    "the file '%1/run-databases-list.txt': Input/output error. No change is saved"},
                   "Could not read the file '%1/account.json': Input/output error.",
                   "Could not read the file '%1/assistant.json': Input/output error.",
                   refusedNewList},
        // Each store a link whose target is gone, as on a drive that is not mounted.
        StoresCase{"AllBrokenLinks",
                   &savedStores,
                   [](const QString& path, const QByteArray&) {
                       const QFileInfo info(path);
                       return QFile::link(info.absolutePath() + u"/unmounted/"_qs + info.fileName(), path);
                   },
                   {"The settings could not be read, so the defaults are in force: Could not read the file "
                    "'%1/desktop.json', a link to '%1/unmounted/desktop.json': No such file or directory. No change "
                    "is saved until the file can be read and Quarlend is started again.",
                    "The sign-in record could not be read, so no sign-in is remembered: Could not read the file "
                    "'%1/account.json', a link to '%1/unmounted/account.json': No such file or directory. No change "
                    "is saved",
                    "The saved lists could not be read, so none are shown: Could not read the file "
                    "'%1/vellamont-desktop.json', a link to '%1/unmounted/vellamont-desktop.json': No such file or "
                    "directory. No change is saved",
                    "The assistant's settings could not be read, so it is not set up: Could not read the file "
                    "'%1/assistant.json', a link to '%1/unmounted/assistant.json': No such file or directory. No "
                    "change is saved",
                    "The assistant's width could not be read, so it starts at the usual width: Could not read the "
                    "file '%1/assistant-dock.txt', a link to '%1/unmounted/assistant-dock.txt': No such file or "
                    "directory. No change is saved",
                    "The script pane's width could not be read, so it starts at the usual width: Could not read the "
                    "file '%1/run-script-pane.txt', a link to '%1/unmounted/run-script-pane.txt': No such file or "
                    "directory. No change is saved",
                    "The databases list's height could not be read, so it starts at the usual height: Could not read "
                    "the file '%1/run-databases-list.txt', a link to '%1/unmounted/run-databases-list.txt': No such "
                    "file or directory. No change is saved"},
                   "Could not read the file '%1/account.json', a link to '%1/unmounted/account.json': No such file or "
                   "directory.",
                   "Could not read the file '%1/assistant.json', a link to '%1/unmounted/assistant.json': No such "
                   "file or directory.",
                   refusedNewList},
        // Each store a link to a file in a folder this user cannot enter.
        StoresCase{"AllLinksIntoAFolderThatCannotBeEntered",
                   &savedStores,
                   [](const QString& path, const QByteArray& bytes) {
                       const QFileInfo info(path);
                       const QString locked = info.absolutePath() + u"/locked"_qs;
                       QDir().mkpath(locked);
                       QFile::setPermissions(locked, ownerAll);
                       put(locked + u'/' + info.fileName(), bytes);
                       return QFile::link(locked + u'/' + info.fileName(), path) && ::geteuid() != 0 &&
                              QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                   },
                   {"The settings could not be read, so the defaults are in force: Could not read the file "
                    "'%1/desktop.json', a link to '%1/locked/desktop.json': Permission denied. No change is saved "
                    "until the file can be read and Quarlend is started again.",
                    "The sign-in record could not be read, so no sign-in is remembered: Could not read the file "
                    "'%1/account.json', a link to '%1/locked/account.json': Permission denied. No change is saved",
                    "The saved lists could not be read, so none are shown: Could not read the file "
                    "'%1/vellamont-desktop.json', a link to '%1/locked/vellamont-desktop.json': Permission denied. No "
                    "change is saved",
                    "The assistant's settings could not be read, so it is not set up: Could not read the file "
                    "'%1/assistant.json', a link to '%1/locked/assistant.json': Permission denied. No change is saved",
                    "The assistant's width could not be read, so it starts at the usual width: Could not read the "
                    "file '%1/assistant-dock.txt', a link to '%1/locked/assistant-dock.txt': Permission denied. No "
                    "change is saved",
                    "The script pane's width could not be read, so it starts at the usual width: Could not read the "
                    "file '%1/run-script-pane.txt', a link to '%1/locked/run-script-pane.txt': Permission denied. No "
                    "change is saved",
                    "The databases list's height could not be read, so it starts at the usual height: Could not read "
                    "the file '%1/run-databases-list.txt', a link to '%1/locked/run-databases-list.txt': Permission "
                    "denied. No change is saved"},
                   "Could not read the file '%1/account.json', a link to '%1/locked/account.json': Permission denied.",
                   "Could not read the file '%1/assistant.json', a link to '%1/locked/assistant.json': Permission "
                   "denied.",
                   refusedNewList},
        // Each store a link to a good file kept elsewhere (a synced folder), by a path relative to the link.
        StoresCase{"AllLinksToGoodFiles",
                   &savedStores,
                   [](const QString& path, const QByteArray& bytes) {
                       const QFileInfo info(path);
                       QDir().mkpath(info.absolutePath() + u"/synced"_qs);
                       put(info.absolutePath() + u"/synced/"_qs + info.fileName(), bytes);
                       return ::symlink(QFile::encodeName(u"synced/"_qs + info.fileName()).constData(),
                                        QFile::encodeName(path).constData()) == 0;
                   },
                   {},
                   std::nullopt,
                   std::nullopt,
                   std::nullopt},
        StoresCase{"AllDamaged",
                   &damagedStores,
                   [](const QString& path, const QByteArray& bytes) {
                       put(path, bytes);
                       return true;
                   },
                   {"The settings file was damaged, so the defaults are in force. It was copied to "
                    "%1/desktop.json.damaged; the next change to the settings replaces the file.",
                    "The sign-in record file was damaged, so no sign-in is remembered. It was copied to "
                    "%1/account.json.damaged; the next sign-in replaces the file.",
                    "The saved lists file was damaged, so none are shown. It was copied to "
                    "%1/vellamont-desktop.json.damaged; the next change to a list replaces the file.",
                    "The assistant's settings file was damaged, so it is not set up. It was copied to "
                    "%1/assistant.json.damaged; the next change to the assistant's settings replaces the file."},
                   std::nullopt,
                   "The assistant's settings file was damaged, so it is not set up. It was copied to "
                   "%1/assistant.json.damaged.",
                   std::nullopt},
        // A folder where each copy should go: the copy fails whoever runs the test.
        StoresCase{"AllDamagedAndNoCopyCanBeMade",
                   &damagedStores,
                   [](const QString& path, const QByteArray& bytes) {
                       put(path, bytes);
                       return QDir().mkpath(path + u".damaged/inside"_qs);
                   },
                   {"The settings file was damaged, so the defaults are in force. No copy of it could be made: Could "
                    "not write the file '%1/desktop.json.damaged': Is a directory. No change is saved",
                    "The sign-in record file was damaged, so no sign-in is remembered. No copy of it could be made: "
                    "Could not write the file '%1/account.json.damaged': Is a directory. No change is saved",
                    "The saved lists file was damaged, so none are shown. No copy of it could be made: Could not "
                    "write the file '%1/vellamont-desktop.json.damaged': Is a directory. No change is saved",
                    "The assistant's settings file was damaged, so it is not set up. No copy of it could be made: "
                    "Could not write the file '%1/assistant.json.damaged': Is a directory. No change is saved"},
                   std::nullopt,
                   std::nullopt,
                   refusedDamagedNewList},
        StoresCase{"AllDamagedInAFolderThatCannotBeWritten",
                   &damagedStores,
                   [](const QString& path, const QByteArray& bytes) {
                       const QString folder = QFileInfo(path).absolutePath();
                       QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner);
                       put(path, bytes);
                       return ::geteuid() != 0 &&
                              QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
                   },
                   {"The settings file was damaged, so the defaults are in force. No copy of it could be made: Could "
                    "not create a file beside '%1/desktop.json.damaged': Permission denied. No change is saved",
                    "The sign-in record file was damaged, so no sign-in is remembered. No copy of it could be made: "
                    "Could not create a file beside '%1/account.json.damaged': Permission denied. No change is saved",
                    "The saved lists file was damaged, so none are shown. No copy of it could be made: Could not "
                    "create a file beside '%1/vellamont-desktop.json.damaged': Permission denied. No change is saved",
                    "The assistant's settings file was damaged, so it is not set up. No copy of it could be made: "
                    "Could not create a file beside '%1/assistant.json.damaged': Permission denied. No change is saved"},
                   std::nullopt,
                   std::nullopt,
                   refusedDamagedNewList}),
    [](const ::testing::TestParamInfo<StoresCase>& info) { return std::string(info.param.name); });

template <typename Change>
QString failureOf(Change change)
{
    try {
        change();
    } catch (const platform::IoError& failure) {
        return failure.message();
    }
    return u"saved"_qs;
}

// One store of the tool, as start-up opens it and a person then changes it.
struct StoreUse {
    const char* file;
    QByteArray good;
    QByteArray damaged;
    // Opens the store over the path as start-up does, then changes it as a person does: the failure the change met,
    // or "saved".
    QString (*openAndChange)(const QString& path);
    // What its refusals name; none for a kept size, whose writes fail silently and whose damaged file is no more
    // than no file.
    std::optional<const char*> what;
};

void PrintTo(const StoreUse& store, std::ostream* os)
{
    *os << store.file;
}

const QByteArray signedIn = R"({"username":"ann@contoso.example","authority":"login.microsoftonline.com",)"
                            R"("homeAccountId":"o.t","tenantId":"t1","clientId":"c","version":"1.0"})";

const StoreUse storeUses[] = {
    {"desktop.json", R"({"theme": "Light"})", R"({"theme": )",
     [](const QString& path) {
         const std::unique_ptr<desktop::SettingsStore> store = desktop::SettingsStore::open(path);
         desktop::DesktopSettings dark;
         dark.theme = desktop::ThemeChoice::Dark;
         return failureOf([&] { store->save(dark); });
     },
     "The settings"},
    {"vellamont-desktop.json", R"({"lists": [{"name": "Shops"}]})", R"({"lists": [)",
     [](const QString& path) {
         const std::unique_ptr<ListStore> store = ListStore::open(path);
         return failureOf([&] { store->save(SavedList(u"Estate"_qs)); });
     },
     "The saved lists"},
    {"assistant.json", R"({"provider": "openai", "model": "gpt-8"})", R"({"provider": 5})",
     [](const QString& path) {
         const assistant::AssistantSettingsStore store = assistant::AssistantSettingsStore::open(path);
         return failureOf([&] {
             store.save(assistant::AssistantSettings{assistant::AssistantProvider::OpenAI, QString(), u"gpt-9"_qs});
         });
     },
     "The assistant's settings"},
    {"account.json", signedIn, R"({"username":)",
     [](const QString& path) {
         core::SignInService service(path, false);
         service.readRecord();
         return failureOf([&] { service.signOut(); });
     },
     "The sign-in record"},
    {"run-script-pane.txt", "420", "wide",
     [](const QString& path) {
         desktop::KeptNumber::read(path);
         desktop::KeptNumber::write(path, 300);
         return u"saved"_qs;
     },
     std::nullopt},
};

// Where a store's file is.
enum class Place { BrokenLink, LinkIntoAFolderThatCannotBeEntered, LinkToAGoodFile, DamagedWithNoCopyPossible };

std::string nameOf(Place place)
{
    switch (place) {
    case Place::BrokenLink:
        return "BrokenLink";
    case Place::LinkIntoAFolderThatCannotBeEntered:
        return "LinkIntoAFolderThatCannotBeEntered";
    case Place::LinkToAGoodFile:
        return "LinkToAGoodFile";
    case Place::DamagedWithNoCopyPossible:
        break;
    }
    return "DamagedWithNoCopyPossible";
}

void PrintTo(Place place, std::ostream* os)
{
    *os << nameOf(place);
}

class StoreCaseTest : public ::testing::TestWithParam<std::tuple<StoreUse, Place>> {};

// Every store reads its file one way: a link is read through and written through, so it stays the person's link to
// their file; a file it could not take in, or cannot tell is there, is never written over and every change is
// refused with the reason, as is one damaged that could not be copied aside (a kept size aside: it is no more).
TEST_P(StoreCaseTest, ReadsAndWritesThroughLinksAndNeverWritesOverWhatItCouldNotTakeIn)
{
    const auto& [store, place] = GetParam();
    QTemporaryDir folder;
    const QDir dir(folder.path());
    const QString name = QString::fromUtf8(store.file);
    const QString path = dir.filePath(name);
    const QString elsewhere = dir.filePath(u"elsewhere"_qs);
    const QString target = elsewhere + u'/' + name;
    switch (place) {
    case Place::BrokenLink:
        ASSERT_TRUE(QFile::link(target, path));
        break;
    case Place::LinkIntoAFolderThatCannotBeEntered:
        if (::geteuid() == 0)
            GTEST_SKIP() << "root enters every folder";
        [[fallthrough]];
    case Place::LinkToAGoodFile:
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        put(target, store.good);
        // Relative, as a link into a synced folder beside it often is.
        ASSERT_EQ(::symlink(QFile::encodeName(u"elsewhere/"_qs + name).constData(), QFile::encodeName(path).constData()),
                  0);
        if (place == Place::LinkIntoAFolderThatCannotBeEntered) {
            ASSERT_TRUE(QFile::setPermissions(elsewhere, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        break;
    case Place::DamagedWithNoCopyPossible:
        put(path, store.damaged);
        ASSERT_TRUE(QDir().mkpath(path + u".damaged/inside"_qs));
        break;
    }

    const QString outcome = store.openAndChange(path);
    const std::optional<platform::StoreProblem> problem = platform::StoreReading::problem(path);
    QFile::setPermissions(elsewhere, ownerAll);

    using Kind = platform::StoreProblem::Kind;
    const QString what = QString::fromUtf8(store.what.value_or(""));
    const QString unreadRefusal = store.what ? what + u" could not be read. No change is saved until the file can be "
                                                      u"read and Quarlend is started again."_qs
                                             : u"saved"_qs;
    switch (place) {
    case Place::BrokenLink:
        EXPECT_EQ(problem, (platform::StoreProblem{Kind::Unreadable, u"Could not read the file '"_qs + path +
                                                                         u"', a link to '"_qs + target +
                                                                         u"': No such file or directory."_qs}));
        EXPECT_EQ(outcome, unreadRefusal);
        EXPECT_FALSE(QFileInfo::exists(elsewhere)) << "nothing is made where the link leads";
        break;
    case Place::LinkIntoAFolderThatCannotBeEntered:
        EXPECT_EQ(problem, (platform::StoreProblem{Kind::Unreadable, u"Could not read the file '"_qs + path +
                                                                         u"', a link to 'elsewhere/"_qs + name +
                                                                         u"': Permission denied."_qs}));
        EXPECT_EQ(outcome, unreadRefusal);
        EXPECT_EQ(read(target), store.good);
        break;
    case Place::LinkToAGoodFile:
        EXPECT_EQ(problem, std::nullopt);
        EXPECT_EQ(outcome, u"saved"_qs);
        EXPECT_NE(read(target), store.good) << "the file the link leads to is changed";
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
        break;
    case Place::DamagedWithNoCopyPossible:
        if (store.what) {
            EXPECT_EQ(problem, (platform::StoreProblem{Kind::DamagedNotCopied, u"Could not write the file '"_qs + path +
                                                                                   u".damaged': Is a directory."_qs}));
            EXPECT_EQ(outcome, what + u" file was damaged and could not be copied aside. No change is saved until a "
                                      u"copy can be made and Quarlend is started again."_qs);
            EXPECT_EQ(read(path), store.damaged);
        } else {
            EXPECT_EQ(problem, std::nullopt);
            EXPECT_EQ(outcome, u"saved"_qs);
            EXPECT_EQ(read(path), QByteArray("300"));
        }
        break;
    }
    if (place != Place::DamagedWithNoCopyPossible) {
        EXPECT_TRUE(QFileInfo(path).isSymLink()) << "the link stays";
    }
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList{name});
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreCaseTest,
    ::testing::Combine(::testing::ValuesIn(storeUses),
                       ::testing::Values(Place::BrokenLink, Place::LinkIntoAFolderThatCannotBeEntered,
                                         Place::LinkToAGoodFile, Place::DamagedWithNoCopyPossible)),
    [](const ::testing::TestParamInfo<std::tuple<StoreUse, Place>>& info) {
        std::string name = std::string(std::get<0>(info.param).file) + '_' + nameOf(std::get<1>(info.param));
        std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch) && ch != '_'; }, '_');
        return name;
    });

} // namespace
} // namespace quarlend::app
