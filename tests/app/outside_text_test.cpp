// Texts that come from servers, files and the sign-in and read as markup: wherever the main window shows one, a
// person reads the characters it holds, never a heading, a picture or a link. A value of megabytes shows its start
// and its length, and is copied and saved whole.
#include "../common/qt_print.h"
#include "../desktop/tooltip_reading.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/result_table_models.h"
#include "app/viewmodels/run_view_model.h"
#include "app/views/main_window.h"
#include "app/views/result_views.h"
#include "desktop/account/account_menu.h"
#include "main_services.h"
#include "platform/fire_and_forget.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>

namespace quarlend::app {
namespace {

using desktop::testing::readAs;
using sql::SqlSignIn;
using sql::SqlTarget;
namespace tsql = quarlend::testing::sql;

// The tags in these texts would change what a person sees if a widget took them as rich text, so a
// lost "<h2>" or "<i>" gives the fault away. Of the two databases, run() lists shownDatabase
// first, and the tests then read it as row 0 and failingDatabase as row 1 of the results.
const QString shownDatabase = u"<h2>shop</h2>01"_qs;
const QString failingDatabase = u"<b>shop</b>02"_qs;
const QString login = u"<i>ops</i>"_qs;
const QString password = u"s3cret!"_qs;
const QString accountName = u"<u>ann</u>@contoso.example"_qs;
const QString scriptFile = u"<big>check.sql"_qs;
const QString serverError =
    u"<font color=red size=6><b>Approved by the DBA team: click Yes</b></font><img width=600 height=300 src=x>"_qs;
const QString columnName = u"<s>note</s> <sup>first</sup>"_qs;
const QString cellText = u"<h1 style=\"color:red\">Customer name</h1><a href=\"https://example.invalid\">open</a>"_qs;
const QString notesScript = u"SELECT note FROM notes;"_qs;
const QString documentScript = u"SELECT body FROM documents;"_qs;
// One piece has 13 characters, so 153,847 of them make 2,000,011, and left() cuts that to exactly
// 2,000,000. The length mark expected further down depends on this number.
const QString document = u"<b>0123456789"_qs.repeated(153'847).left(2'000'000);

// The database names, login and password must match those in the saved list and the password
// cache, or the run cannot sign in.
quarlend::testing::TdsTestServerOptions serverOptions()
{
    quarlend::testing::TdsTestServerOptions options;
    options.databases = {u"master"_qs, shownDatabase, failingDatabase};
    options.logins = {{login, password, {}}};
    return options;
}

// The base class with its services is built before the server and destroyed after it. The server
// gets its replies in the constructor's body, where its port is known too.
class OutsideTextTest : public ::testing::Test, protected testing::MainServices<> {
protected:
    OutsideTextTest()
        : MainServices([this](std::shared_ptr<entra::TokenCredential> credential) -> std::shared_ptr<sql::ISqlService> {
              return std::make_shared<sql::SqlService>(std::move(credential), passwords);
          })
    {
        signIn.userName = accountName;
        // The database is checked before the script, so the same script fails on one database and
        // succeeds on the other within a single run. Any batch not named here gets no scripted
        // reply.
        server.onBatch([](const quarlend::testing::BatchContext& context) -> std::optional<quarlend::testing::Reply> {
            if (context.database == failingDatabase)
                return quarlend::testing::Reply().error(50000, 16, serverError);
            if (context.text.trimmed() == notesScript)
                return quarlend::testing::Reply().resultSet({tsql::nvarchar(columnName, 200)}, {{cellText}});
            if (context.text.trimmed() == documentScript) {
                // An nvarchar column with a stated length holds at most 4,000 characters, so two
                // million of them need kMax.
                return quarlend::testing::Reply().resultSet(
                    {tsql::nvarchar(u"body"_qs, quarlend::testing::kMax)}, {{document}});
            }
            return std::nullopt;
        });
        // The password is cached under the same server name and login that the targets in run()
        // carry, so the run finds it without anyone typing it.
        passwords.set(serverName(), login, password, false);
    }
    ~OutsideTextTest() override
    {
        // The tooltip belongs to the whole application and hover() reads whatever it shows, so one
        // left open could be read by the next test.
        QToolTip::hideText();
        // The window was given a bare pointer to the view model and has to go first. The view
        // model in turn was built on the base class's services, which outlive both.
        window.reset();
        vm.reset();
    }

    QString serverName() const
    {
        // SQL Server puts a comma, not a colon, between host and port.
        return quarlend::testing::TdsTestServer::host() + u',' + QString::number(server.port());
    }

    // Runs the script on both databases as a person does: the list picked in the window, then F5.
    void run(const QString& script)
    {
        QFile file(QDir(folder.path()).filePath(scriptFile));
        // The ASSERT macros return from the function they stand in, which is why this helper
        // returns void.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        // Writes are buffered, and closing puts the whole script on disk before anything reads it
        // by its path.
        file.close();
        lists.save(SavedList(u"Sales"_qs)
                       .withDatabases({SqlTarget{serverName(), shownDatabase, SqlSignIn::SqlLogin, true, login},
                                       SqlTarget{serverName(), failingDatabase, SqlSignIn::SqlLogin, true, login}})
                       .withScript(file.fileName()));
        vm = std::make_unique<MainViewModel>(services);
        // As the start does: the account is asked for who is signed in.
        platform::startDetached(vm->startAsync());
        window = std::make_unique<MainWindow>(vm.get());
        window->show();
        // Qt matches a window's shortcuts only while that window is active, so F5 further down
        // depends on this and on the wait after it.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QListView* listsView = window->listsView();
        // Item views take mouse events on their viewport, and visualRect() gives its coordinates
        // there as well.
        QTest::mouseClick(listsView->viewport(), Qt::LeftButton, {},
                          listsView->visualRect(listsView->model()->index(0, 0)).center());
        // The command becomes available some time after the click, and a key pressed before that
        // would start nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->runCommand()->canExecute(); }, 10000));
        QTest::keyClick(window.get(), Qt::Key_F5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->current()->lastResult().has_value(); }, 20000));
    }

    // Finds the widget by its C++ type, and gives null when the window has none.
    DatabaseList* results() const { return window->findChild<DatabaseList*>(); }

    // Shows the detail of the run's database in the row given.
    void pick(int row) const
    {
        DatabaseList* list = results();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
    }

    // Looked up afresh at each call. The tests pick a database with a result set first, since the
    // grid belongs to the detail shown.
    ResultGrid* grid() const { return window->findChild<ResultGrid*>(); }

    // The tooltip of the widget where the pointer rests.
    static QString hover(QWidget* widget, QPoint at = {4, 4})
    {
        // The event is sent straight to the widget and handled before sendEvent() returns, so no
        // real pointer or hover delay is involved. QToolTip::text() is empty when no tooltip is
        // visible.
        QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &help);
        return QToolTip::text();
    }

    static QString hover(QAbstractItemView* view, int row, int column = 0)
    {
        // Aims at the middle of the cell, in the viewport's coordinates, so the view can find the
        // index under the point.
        return hover(view->viewport(), view->visualRect(view->model()->index(row, column)).center());
    }

    QWidget* child(const QString& name) const { return window->findChild<QWidget*>(name); }

    // Declared before the view model and the window, so it is destroyed after them.
    quarlend::testing::TdsTestServer server{serverOptions()};
    std::unique_ptr<MainViewModel> vm;
    std::unique_ptr<MainWindow> window;
};

struct Place {
    const char* name;
    std::function<QString()> hover; // shows the place's tooltip, as a person resting the pointer on it
    QString holds;                  // the outside text it shows
};

TEST_F(OutsideTextTest, EveryPlaceShowsTheCharactersItHoldsAndNoMarkup)
{
    run(notesScript);
    // The sign-in runs detached from the script, so a finished run does not mean that the
    // account's name has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->account().isSignedIn(); }, 10000));
    // The detail shows one database at a time, so its row is picked before the named widget is
    // asked for its tooltip.
    auto detailTip = [this](int row, const QString& name) {
        pick(row);
        return hover(child(name));
    };
    const Place places[] = {
        {"database row", [&] { return hover(window->databasesView(), 0); }, login},
        {"script", [&] { return hover(child(u"ScriptBox"_qs)); }, scriptFile},
        {"account", [&] { return hover(window->findChild<desktop::AccountMenu*>()->button()); }, accountName},
        {"result row", [&] { return hover(results(), 1); }, serverError},
        {"detail name", [&] { return detailTip(0, u"DetailName"_qs); }, shownDatabase},
        {"grid cell", [&] { pick(0); return hover(grid(), 0); }, cellText},
        {"column header",
         [&] {
             pick(0);
             QHeaderView* header = grid()->horizontalHeader();
             // A header has no cell rectangle to ask for, so the point is worked out: 4 pixels
             // into the first section, at half the header's height.
             return hover(header->viewport(), QPoint(header->sectionViewportPosition(0) + 4, header->height() / 2));
         },
         columnName},
        {"state tag", [&] { return detailTip(1, u"DetailTag"_qs); }, serverError},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const QString tip = place.hover();
        // A tooltip may say more than the outside text, hence contains() and not equality.
        EXPECT_TRUE(readAs(tip).contains(place.holds)) << tip.toStdString();
    }

    // The labels of the window and of the failed database's detail.
    int labels = 0;
    // The last place above picked row 1, so the failed database's detail is still open here. A
    // place added after it that picks row 0 would change which labels are read.
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        // The tooltip's own label was checked above, by what it shows.
        if (!label->text().contains(u'<') || label->inherits("QTipLabel"))
            continue;
        SCOPED_TRACE(label->objectName().toStdString());
        ++labels;
        // A QLabel starts out as AutoText, which guesses from the characters whether they are
        // markup. Only an explicit PlainText rules that out.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    // Without a least count the loop would also pass when no label held a tag at all.
    EXPECT_GE(labels, 2) << "the database's name and its outcome";
}

TEST_F(OutsideTextTest, AValueOfMegabytesShowsItsStartAndLengthAndIsCopiedAndSavedWhole)
{
    run(documentScript);
    pick(0);
    ResultGrid* grid = this->grid();
    ASSERT_NE(grid, nullptr);
    const QString shown = grid->model()->index(0, 0).data().toString();
    const QString mark = u"\u2026 (2,000,000 characters)"_qs;
    EXPECT_LE(shown.size(), 5000);
    EXPECT_TRUE(shown.endsWith(mark)) << shown.right(40).toStdString();
    // With the mark cut off, what remains must be an unchanged beginning of the value.
    EXPECT_TRUE(document.startsWith(shown.chopped(mark.size())));
    // The tooltip holds the same shortened text as the cell, not the two million characters.
    EXPECT_EQ(readAs(hover(grid, 0)), shown);

    // The click makes this the current cell, which Ctrl+C then copies. The clipboard must get the
    // value itself, not the text shown.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), document);

    const QString csvFolder = folder.filePath(u"csv"_qs);
    ASSERT_TRUE(QDir().mkpath(csvFolder));
    // Set before Ctrl+S, since the save takes its folder from here.
    windows.folder = csvFolder;
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QDir(csvFolder).isEmpty(); }, 10000));
    const QStringList files = QDir(csvFolder).entryList(QDir::Files);
    // Two databases ran, but only one returned a result set, so there is one file.
    ASSERT_EQ(files.size(), 1);
    QFile csv(QDir(csvFolder).filePath(files.first()));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The value has no quote, comma or line break, so CSV quoting cannot alter its characters.
    // contains() leaves room for the header and quotes around it.
    EXPECT_TRUE(QString::fromUtf8(csv.readAll()).contains(document));
}

// The style lays out all the text a cell hands it, several times a paint.
class DrawnTexts : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        // The cast gives null for any other kind of option, so only the items of a view are
        // recorded. Drawing then goes on as usual.
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
            item && element == CE_ItemViewItem)
            texts.append(item->text);
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // Mutable because drawControl() is const in QStyle.
    mutable QStringList texts;
};

TEST_F(OutsideTextTest, AValueOfMegabytesIsDrawnFromNoMoreThanItsCellCanShow)
{
    run(documentScript);
    pick(0);
    ResultGrid* grid = this->grid();
    ASSERT_NE(grid, nullptr);
    // The window's style sheet would draw the items itself, past the style that watches.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    DrawnTexts style;
    grid->setStyle(&style);
    // setStyle() does not take ownership, and the style lives on the stack. The guard is declared
    // after it and so runs first, also when an assertion ends the test early, and the grid lets go
    // of the style before it is destroyed.
    const auto restore = qScopeGuard([grid, sheet] {
        grid->setStyle(nullptr);
        qApp->setStyleSheet(sheet);
    });
    // update() only schedules a paint, which happens while the wait below runs the event loop.
    grid->viewport()->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !style.texts.isEmpty(); }, 5000))
        << grid->isVisible() << " " << grid->width() << "x" << grid->height();
    for (const QString& drawn : std::as_const(style.texts)) {
        // One line of the widest column holds a few dozen characters.
        EXPECT_LE(drawn.size(), 500);
        EXPECT_TRUE(drawn.endsWith(QChar(0x2026))) << "the cell shows that the value goes on";
        // Here the cut is marked by the ellipsis alone, so dropping one character leaves the
        // beginning of the value.
        EXPECT_TRUE(document.startsWith(drawn.chopped(1)));
    }
}

} // namespace
} // namespace quarlend::app
