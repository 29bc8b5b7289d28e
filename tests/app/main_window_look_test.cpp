// The main window as the user sees it, at its first size in both themes: with no lists, and after a run on the
// TDS test server in which some databases failed and the others returned a grid with NULLs. The window is
// rendered and its pixels and geometry are checked against the theme's colours, not against a stored image.
// With QUARLEND_SHOTS_DIR set, every rendering is also saved there as a PNG, for a person to look at.
#include "app/views/main_window.h"

#include "../common/qt_print.h"
#include "../sql/fake_secret_store.h"
#include "app/services/list_store.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/run_view_model.h"
#include "app/views/result_views.h"
#include "app/views/run_view_look.h"
#include "app/views/script_view.h"
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "desktop/assistant/assistant_dock.h"
#include "desktop/status/status_bar.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/elided_label.h"
#include "main_services.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quarlend::app {
namespace {

using desktop::ColourKey;
using desktop::QuarlendStyles;
using desktop::Theme;
using quarlend::testing::BatchContext;
using quarlend::testing::Reply;
using quarlend::testing::TdsTestServer;
namespace tsql = quarlend::testing::sql;

const QString script = QStringLiteral("/* What is left to ship, per shop. */\n"
                                      "SET NOCOUNT ON;\n"
                                      "GO\n"
                                      "PRINT 'Open orders';\n"
                                      "SELECT o.id, o.placed, o.note\n"
                                      "FROM dbo.[Orders] AS o\n"
                                      "WHERE o.state = N'open' AND o.total >= 12.50 -- not the small ones\n"
                                      "ORDER BY o.placed;\n"
                                      "GO\n");

// More than the left pane's databases box shows at once.
const QStringList shops = {u"sales_eu"_qs, u"sales_us"_qs, u"sales_asia"_qs, u"sales_uk"_qs,
                           u"sales_br"_qs, u"sales_au"_qs, u"sales_ca"_qs,   u"sales_mx"_qs,
                           u"sales_jp"_qs, u"sales_in"_qs, u"sales_za"_qs,   u"sales_nz"_qs};

// These have lost their table: the second batch fails on its third line, line 6 of the script.
bool lostTable(const QString& database)
{
    return database == u"sales_us" || database == u"sales_br";
}

// What a database answers to the second batch.
Reply openOrders(const QString& database)
{
    if (lostTable(database))
        return Reply().info(0, u"Open orders"_qs).error(208, 16, u"Invalid object name 'dbo.Orders'."_qs, 3);
    return Reply()
        .info(0, u"Open orders"_qs)
        .resultSet({tsql::int_(u"id"_qs), tsql::nvarchar(u"placed"_qs, 30), tsql::nvarchar(u"note"_qs, 200)},
                   {{1041, "2024-03-02", "Leave at the back door"},
                    {1057, "2024-03-05", nullptr},
                    {1063, "2024-03-09", "Gift wrap, and a card that says happy birthday to the whole team"},
                    {1070, nullptr, nullptr}});
}

double channelDistance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// A translucent colour as drawn over an opaque one.
QColor over(QColor top, QColor bottom)
{
    const double alpha = top.alphaF();
    auto mix = [alpha](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

QColor colour(ColourKey key, Theme theme)
{
    return QuarlendStyles::colour(key, theme);
}

enum class State { NoLists, FinishedRun };

struct LookCase {
    Theme theme;
    State state;
    const char* file; // under QUARLEND_SHOTS_DIR
};

void PrintTo(const LookCase& c, std::ostream* out)
{
    *out << c.file;
}

class LookFixture : public ::testing::Test, protected testing::MainServices<> {
protected:
    explicit LookFixture(Theme theme)
        : MainServices([this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
              return std::make_shared<sql::SqlService>(std::move(credential), passwords);
          })
    {
        QuarlendStyles::apply(*qApp, theme);
        // A pointer resting over the window would hover what it happens to touch.
        QCursor::setPos(0, 0);
    }
    ~LookFixture() override
    {
        window.reset();
        vm.reset();
        QuarlendStyles::apply(*qApp, Theme::Light);
    }

    void storeShops()
    {
        const QString serverName = TdsTestServer::host() + u',' + QString::number(server.port());
        passwords.set(serverName, u"ops"_qs, u"s3cret!"_qs, false);
        server.onBatch([](const BatchContext& context) -> std::optional<Reply> {
            if (context.text.contains(u"FROM dbo.[Orders]"_qs))
                return openOrders(context.database);
            return Reply().done();
        });
        const QString path = folder.filePath(u"open_orders.sql"_qs);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        QList<sql::SqlTarget> databases;
        for (const QString& shop : shops)
            databases.append(sql::SqlTarget{serverName, shop, sql::SqlSignIn::SqlLogin, true, u"ops"_qs});
        lists.save(SavedList(u"Shops"_qs).withDatabases(databases).withScript(path));
        lists.save(SavedList(u"Warehouses"_qs));
    }

    MainWindow& open()
    {
        vm = std::make_unique<MainViewModel>(services);
        window = std::make_unique<MainWindow>(vm.get());
        window->resize(1280, 800); // the size of the README's screenshot, above the size it opens at
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    // Runs the list "Shops" from the window's list and shows a database that returned rows, on its grid.
    void runShops()
    {
        vm->setSelected(vm->lists()->at(0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->runCommand()->canExecute(); }, 10000));
        vm->runCommand()->execute();
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->current() && !vm->current()->results().isEmpty() &&
                                                 !vm->isRunning(); },
                                    30000));
        RunViewModel* run = vm->current();
        ResultDatabaseViewModel* shown = run->results()[0];
        shown->setTab(1);
        run->setSelectedResult(shown);
    }

    QImage render(const char* file)
    {
        // Layouts settle one level per pass of the posted events.
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        QImage image = window->grab().toImage();
        if (const QString dir = shotsFolder(); !dir.isEmpty())
            image.save(QDir(dir).filePath(QString::fromLatin1(file)));
        return image;
    }

    static QString shotsFolder() { return qEnvironmentVariable("QUARLEND_SHOTS_DIR"); }

    QColor pixel(const QImage& image, QWidget* widget, QPoint at) const
    {
        return image.pixelColor(widget->mapTo(window.get(), at));
    }

    template <typename T = QWidget>
    T* child(const QString& name) const
    {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    TdsTestServer server{[] {
        quarlend::testing::TdsTestServerOptions options;
        options.databases = QStringList{u"master"_qs} + shops;
        options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}};
        return options;
    }()};
    std::unique_ptr<MainViewModel> vm;
    std::unique_ptr<MainWindow> window;
};

class MainWindowLookTest : public LookFixture, public ::testing::WithParamInterface<LookCase> {
protected:
    MainWindowLookTest() : LookFixture(GetParam().theme) {}
};

std::string text(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

// Every widget on show lies inside its parent, and a text that is neither wrapped nor elided gets the room it
// asks for, so nothing is cut off at an edge. Scroll areas show part of their content by design.
void expectNothingCutOff(QWidget* window)
{
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        QWidget* parent = widget->parentWidget();
        if (!widget->isVisible() || widget->isWindow() || !parent || qobject_cast<QAbstractScrollArea*>(parent) ||
            (parent->parentWidget() && qobject_cast<QAbstractScrollArea*>(parent->parentWidget())))
            continue;
        const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                             : widget->objectName();
        EXPECT_TRUE(parent->rect().contains(widget->geometry()))
            << name.toStdString() << " at " << text(widget->geometry()) << " in " << text(parent->rect());
        auto* label = qobject_cast<QLabel*>(widget);
        // A box's own icon buttons are sized by the box, to its line height.
        const bool plainText = (label && !label->wordWrap() && !qobject_cast<desktop::ElidedLabel*>(widget)) ||
                               (qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QLineEdit*>(parent));
        if (plainText) {
            EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << name.toStdString();
            EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << name.toStdString();
        }
        if (label && label->wordWrap() && !label->text().isEmpty()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name.toStdString();
        }
    }
}

TEST_P(MainWindowLookTest, PanesBandsAndMarksTakeTheThemesColours)
{
    const LookCase c = GetParam();
    if (c.state == State::FinishedRun)
        storeShops();
    MainWindow& main = open();
    if (c.state == State::FinishedRun)
        runShops();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(main.size(), QSize(1280, 800));
    const QImage image = render(c.file);

    // The pane's own background shows in its margin, the header band's in the gap beside the menu bar.
    QWidget* pane = child(u"LeftPane"_qs);
    EXPECT_LE(channelDistance(pixel(image, pane, {4, pane->height() / 2}), colour(ColourKey::Window, c.theme)), 2);
    QWidget* header = main.menuWidget();
    EXPECT_LE(channelDistance(pixel(image, header, {header->width() / 2, header->height() / 2}),
                              colour(ColourKey::SystemControlBackgroundChromeMediumLowBrush, c.theme)),
              2);

    // The status bar holds one compact toggle: no taller than the toggle with the bar's padding and top border.
    auto* statusBar = main.findChild<desktop::StatusBar*>();
    ASSERT_NE(statusBar, nullptr);
    EXPECT_LE(statusBar->height(), main.assistantToggle()->height() + 2 * 3 + 1);
    EXPECT_EQ(statusBar->mapTo(&main, QPoint(0, statusBar->height())).y(), main.height());
    expectNothingCutOff(&main);

    if (c.state != State::FinishedRun)
        return;
    // The list on show keeps the same 12 pixels from the band above, the bar below and the window's edge as the
    // left pane keeps inside it.
    const QRect centre(main.centreView()->mapTo(&main, QPoint(0, 0)), main.centreView()->size());
    EXPECT_EQ(centre.top() - (header->y() + header->height()), 12);
    EXPECT_EQ(main.width() - (centre.right() + 1), 12);
    EXPECT_EQ(statusBar->mapTo(&main, QPoint(0, 0)).y() - (centre.bottom() + 1), 12);
    EXPECT_EQ(centre.left() - pane->width(), 0) << "the pane's own right margin stands between them";
    // Rows are cut to the box's width, so a box that scrolls does so only up and down.
    ASSERT_TRUE(main.databasesView()->verticalScrollBar()->isVisible());
    EXPECT_FALSE(main.databasesView()->horizontalScrollBar()->isVisible());

    // The failed databases' tags are red; a failed database's error line is marked in the script.
    auto* databases = child<DatabaseList>(u"Databases"_qs);
    const QModelIndex failed = databases->model()->index(1, 0);
    ASSERT_EQ(databases->databases().value(1)->name(), u"sales_us"_qs);
    const QRect row = databases->visualRect(failed);
    EXPECT_LE(channelDistance(pixel(image, databases->viewport(), {row.right() - 8 - 3, row.center().y()}),
                              colour(ColourKey::BadgeRed, c.theme)),
              2);
    auto* script = child<ScriptView>(u"ScriptLines"_qs);
    ASSERT_EQ(script->errorLines(), QList<int>{6});
    const QRect line = script->cursorRect(QTextCursor(script->document()->findBlockByNumber(5)));
    const QColor base = script->viewport()->palette().color(QPalette::Base);
    const QColor mark = over(RunViewLook::colour(RunViewColour::LineError, c.theme), base);
    EXPECT_LE(channelDistance(pixel(image, script->viewport(), {script->viewport()->width() - 4, line.center().y()}),
                              mark),
              2);
    // The line numbers sit on the script's own background, and an error line's mark reaches its number.
    const QPoint numbers = script->viewport()->mapTo(script, QPoint(0, line.center().y())) - QPoint(4, 0);
    EXPECT_LE(channelDistance(pixel(image, script, numbers), mark), 2);
    EXPECT_LE(channelDistance(pixel(image, script, numbers + QPoint(0, 3 * line.height())), base), 2);
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, MainWindowLookTest,
                         ::testing::Values(LookCase{Theme::Light, State::NoLists, "main-window-empty-light.png"},
                                           LookCase{Theme::Dark, State::NoLists, "main-window-empty-dark.png"},
                                           LookCase{Theme::Light, State::FinishedRun, "main-window-run-light.png"},
                                           LookCase{Theme::Dark, State::FinishedRun, "main-window-run-dark.png"}));

struct SizeCase {
    Theme start;
    const char* name; // of the renderings under QUARLEND_SHOTS_DIR
};

void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class MainWindowAtEverySizeTest : public LookFixture, public ::testing::WithParamInterface<SizeCase> {
protected:
    MainWindowAtEverySizeTest() : LookFixture(GetParam().start) {}
};

// After a run with a failed database picked, at the least size and at two screens' sizes, with the assistant
// beside the run view or not, in the theme the window opened in and after a switch to the other: nothing is cut
// off, and nothing of the run view lies under the assistant.
TEST_P(MainWindowAtEverySizeTest, NothingIsCutOffAtAnySizeBeforeAndAfterATheme)
{
    const SizeCase c = GetParam();
    storeShops();
    MainWindow& main = open();
    runShops();
    if (HasFatalFailure())
        return;
    RunViewModel* run = vm->current();
    ASSERT_TRUE(run->results()[1]->isFailed());
    run->setSelectedResult(run->results()[1]);
    for (const bool switched : {false, true}) {
        if (switched)
            QuarlendStyles::apply(*qApp, c.start == Theme::Light ? Theme::Dark : Theme::Light);
        for (const QSize size : {QSize(1040, 480), QSize(1366, 768), QSize(1920, 1080)}) {
            for (const bool assistant : {false, true}) {
                const std::string shown = QStringLiteral("%1-%2x%3%4%5.png")
                                              .arg(QString::fromLatin1(c.name))
                                              .arg(size.width())
                                              .arg(size.height())
                                              .arg(assistant ? u"-assistant"_qs : QString())
                                              .arg(switched ? u"-switched"_qs : QString())
                                              .toStdString();
                SCOPED_TRACE(shown);
                vm->setShowAssistant(assistant);
                main.resize(size);
                render(shown.c_str());
                expectNothingCutOff(&main);
                // The database the detail is of shows in the list, however short the list is.
                auto* databases = child<DatabaseList>(u"Databases"_qs);
                const QRect picked = databases->visualRect(databases->model()->index(1, 0));
                EXPECT_TRUE(databases->viewport()->rect().contains(picked.center()));
                if (assistant) {
                    const QRect view(main.centreView()->mapTo(&main, QPoint(0, 0)), main.centreView()->size());
                    EXPECT_LT(view.right(), main.assistantDock()->mapTo(&main, QPoint(0, 0)).x());
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, MainWindowAtEverySizeTest,
                         ::testing::Values(SizeCase{Theme::Light, "sizes-light"}, SizeCase{Theme::Dark, "sizes-dark"}));

struct BusyCase {
    Theme theme;
    const char* file;
};

void PrintTo(const BusyCase& c, std::ostream* out)
{
    *out << c.file;
}

// A long run as the user watches it: a thousand databases, 32 at a time, each answering after 5 ms with a
// PRINT and a small grid. Only for the screenshots: the run is too long for the test suite.
class MainWindowDuringLongRunTest : public LookFixture, public ::testing::WithParamInterface<BusyCase> {
protected:
    MainWindowDuringLongRunTest() : LookFixture(GetParam().theme) {}
};

TEST_P(MainWindowDuringLongRunTest, ShowsTheRunInTheStatusBarWithNothingCutOff)
{
    if (shotsFolder().isEmpty())
        GTEST_SKIP() << "only with QUARLEND_SHOTS_DIR";
    const QString serverName = TdsTestServer::host() + u',' + QString::number(server.port());
    passwords.set(serverName, u"ops"_qs, u"s3cret!"_qs, false);
    QList<sql::SqlTarget> databases;
    for (int i = 1; i <= 1000; ++i) {
        const QString name = u"shop%1"_qs.arg(i, 4, 10, QLatin1Char('0'));
        server.addDatabase(name);
        databases.append(sql::SqlTarget{serverName, name, sql::SqlSignIn::SqlLogin, true, u"ops"_qs});
    }
    server.onBatch([](const BatchContext& context) -> std::optional<Reply> {
        if (!context.text.contains(u"FROM dbo.[Orders]"_qs))
            return Reply().done();
        return Reply()
            .delay(std::chrono::milliseconds(5))
            .info(0, u"Open orders in "_qs + context.database)
            .resultSet({tsql::int_(u"id"_qs), tsql::nvarchar(u"note"_qs, 50)}, {{1041, "Back door"}, {1057, nullptr}});
    });
    const QString path = folder.filePath(u"open_orders.sql"_qs);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script.toUtf8());
    file.close();
    SavedList list = SavedList(u"All shops"_qs).withDatabases(databases).withScript(path);
    vellamont::RunOptions options = list.options();
    options.atATime = 32;
    lists.save(list.withOptions(options));

    MainWindow& main = open();
    main.resize(1366, 768);
    vm->setSelected(vm->lists()->at(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->runCommand()->canExecute(); }, 10000));
    vm->runCommand()->execute();
    // A third of the way through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.totalSessions() >= 300; }, 120000));
    ASSERT_TRUE(vm->isRunning());
    render(GetParam().file);
    expectNothingCutOff(&main);
    vm->stopCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isRunning(); }, 120000));
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, MainWindowDuringLongRunTest,
                         ::testing::Values(BusyCase{Theme::Light, "main-window-busy-light.png"},
                                           BusyCase{Theme::Dark, "main-window-busy-dark.png"}));

} // namespace
} // namespace quarlend::app
