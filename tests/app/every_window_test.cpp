// Every window of the tool on a 1366 x 768 screen less a panel: opened at its own size, each must fit, as must
// its minimum size, and nothing it shows may reach past its edge. Every dialog is used with the keyboard alone.
#include "app/services/list_store.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/pick_database_view_model.h"
#include "app/viewmodels/run_view_model.h"
#include "app/views/main_window.h"
#include "app/views/name_window.h"
#include "app/views/password_window.h"
#include "app/views/pick_database_window.h"
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "desktop/account/account_menu.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/assistant/assistant_settings_view_model.h"
#include "desktop/assistant/assistant_settings_window.h"
#include "desktop/assistant/assistant_window.h"
#include "desktop/crash/crash_window.h"
#include "desktop/dialogs/about_window.h"
#include "desktop/dialogs/confirm_window.h"
#include "desktop/settings/settings_view_model.h"
#include "desktop/settings/settings_window.h"
#include "desktop/styles/quarlend_styles.h"

#include "../common/qt_print.h"
#include "fake_windows.h"
#include "picker_services.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quarlend::app {
namespace {

using sql::SqlSignIn;
using sql::SqlTarget;

// 1366 x 768 less a panel of 40 pixels.
constexpr QSize usable{1366, 728};
// Offscreen windows have no frame; on a desktop the title bar comes on top of the window's own height.
constexpr int titleBar = 37;

// The size a window takes on a desktop: its frame as reported, made taller when the frame has less
// than a full title bar. Offscreen, a window 600 high counts as 637.
QSize frameOf(const QWidget* window)
{
    const QSize frame = window->frameGeometry().size();
    // A popup has no title bar, so nothing is added to it.
    if (window->windowType() == Qt::Popup)
        return frame;
    // The height of the frame above the window's contents, 0 where the platform draws no frame.
    const int top = window->geometry().top() - window->frameGeometry().top();
    // Only the missing part is added, so a real title bar is not counted twice: with 30 pixels
    // reported, 7 are added, and with 40, none.
    return frame + QSize(0, std::max(0, titleBar - top));
}

// Both limits are inclusive, so 1366 x 728 still fits. With no frame reported, that leaves 691
// pixels of height for a window's own contents.
bool fits(QSize size)
{
    return size.width() <= usable.width() && size.height() <= usable.height();
}

// Inside the viewport of a scrolling area, where a child may lie outside and is reached by scrolling.
bool scrolls(const QWidget* widget, const QWidget* window)
{
    // The climb begins at the parent, so the viewport itself gets no leave to reach past the edge,
    // only what lies in it.
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        // A viewport is a child of its scrolling area, so each ancestor is compared with the
        // viewport of its own parent. At a top-level widget the parent is null, and the cast gives
        // null.
        const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
        if (area && area->viewport() == up)
            return true;
    }
    return false;
}

// A text or control squeezed below what it needs to show itself whole. The parts of a box (its buttons, the
// text of a drop-down list) are the box's to size.
bool squeezed(const QWidget* widget)
{
    // The parent may be null; the casts then give null and the widget is judged by its own type.
    const QWidget* parent = widget->parentWidget();
    if (qobject_cast<const QLineEdit*>(parent) || qobject_cast<const QComboBox*>(parent))
        return false;
    // A wrapped label's need depends on its width, so it is asked for the height at the width it
    // has now. A text that needs three lines at that width but has room for two is squeezed.
    if (const auto* label = qobject_cast<const QLabel*>(widget); label && label->wordWrap())
        return label->heightForWidth(label->width()) > label->height();
    // Only the height is compared for these, and a widget of any other type is never reported as
    // squeezed.
    if (qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget)
        || qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget))
        return widget->height() < widget->minimumSizeHint().height();
    return false;
}

// The visible children that reach past the window's edge (unless they scroll there) or are squeezed, by name and
// place.
QStringList cutOff(QWidget* window)
{
    // An empty list means that nothing is cut. The entries are texts, so a failed comparison
    // prints which children are at fault and where.
    QStringList cut;
    // The search goes through all levels below the window, not just its direct children.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // Menus and dialogs owned by the window are windows of their own and are left out, as are
        // children on hidden pages, which have no place on show.
        if (child->isWindow() || !child->isVisibleTo(window))
            continue;
        // A child's own position is relative to its parent, so it is mapped to the window before
        // it is held against the window's edge.
        const QRect place(child->mapTo(window, QPoint(0, 0)), child->size());
        // Scrolling excuses a place outside the edge but not squeezing: a control inside a
        // scrolling area must still have its full height.
        if ((!window->rect().contains(place) && !scrolls(child, window)) || squeezed(child)) {
            // The debug stream writes straight into the new entry of the list.
            QDebug(&cut.emplaceBack()) << child->metaObject()->className() << child->objectName() << place
                                       << "in" << window->rect();
        }
    }
    return cut;
}

// Every target made here has the same sign-in and user name, so those in a list differ only by
// server and database.
SqlTarget loginTarget(const QString& server, const QString& database)
{
    return SqlTarget{server, database, SqlSignIn::SqlLogin, false, u"ops"_qs};
}

// The services of every window, with stand-ins where a desktop or a server would be needed.
class WindowFitTest : public ::testing::Test {
protected:
    // The style decides fonts, margins and so the sizes measured, so it is applied before a test
    // builds its first window.
    void SetUp() override { desktop::QuarlendStyles::apply(*qApp, desktop::Theme::Light); }

    void TearDown() override
    {
        // The gate is released before the wait, so that a listing held there can end. The members
        // are destroyed after this method, and the model should not go while its command still
        // runs.
        picker.sql->listGate.release();
        if (pickModel)
            static_cast<void>(QTest::qWaitFor([this] { return !pickModel->listCommand()->isRunning(); }, 10000));
    }

    // A list of a few databases with a script, on show in the main window.
    std::unique_ptr<QWidget> mainWindow()
    {
        // The script is a real file in the test's own folder, closed before its path goes into the
        // list, so that its text is on the disk by then.
        QFile file(folder.filePath(u"check.sql"_qs));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SELECT name FROM sys.tables;\nUPDATE shops SET open = 1;\n");
        file.close();
        QList<SqlTarget> targets;
        // Makes shop1 to shop12.
        for (int n = 1; n <= 12; ++n)
            targets.append(loginTarget(u"sql02.shops.example"_qs, u"shop"_qs + QString::number(n)));
        // The list is saved before the model is made, and in a new folder it is the only one, so
        // it is the one at index 0 below.
        lists.save(SavedList(u"Every shop in the north"_qs).withDatabases(targets).withScript(file.fileName()));
        mainModel = std::make_unique<MainViewModel>(services);
        mainModel->setSelected(mainModel->lists()->at(0));
        return std::make_unique<MainWindow>(mainModel.get());
    }

    // The picker at its tallest: a server by name with a SQL login, many databases found and a problem shown.
    std::unique_ptr<QWidget> pickWindow()
    {
        // Adds database_0 to database_59, before the list command runs and asks for them.
        for (int n = 0; n < 60; ++n)
            picker.sql->databases.append(u"database_"_qs + QString::number(n));
        pickModel = std::make_unique<PickDatabaseViewModel>(picker.services, u"Add databases to Every shop"_qs);
        pickModel->setIsAzure(false);
        pickModel->setServerName(u"sql01.shops.example"_qs);
        pickModel->setUseSqlLogin(true);
        pickModel->setUserName(u"ops"_qs);
        pickModel->setPassword(u"secret"_qs);
        // The command comes after the server and sign-in are filled in, and is run to its end
        // here.
        EXPECT_TRUE(testing::runCommand(pickModel->listCommand()));
        // Set after the listing has ended, so that the problem is on show together with the
        // databases found.
        pickModel->setError(u"Could not reach sql01.shops.example: the server did not answer within 15 seconds. "
                            "Check its name and that it takes connections."_qs);
        return std::make_unique<PickDatabaseWindow>(*pickModel);
    }

    std::unique_ptr<QDialog> settingsWindow()
    {
        // The window takes a bare pointer, so the fixture holds the model.
        settingsModel = std::make_unique<desktop::SettingsViewModel>(picker.settings);
        return std::make_unique<desktop::SettingsWindow>(settingsModel.get());
    }

    std::unique_ptr<QDialog> assistantSettingsWindow()
    {
        assistantModel = std::make_unique<desktop::AssistantSettingsViewModel>(assistant);
        return std::make_unique<desktop::AssistantSettingsWindow>(assistantModel.get());
    }

    // The account menu's popup, opened by its button.
    std::unique_ptr<QWidget> accountPopup()
    {
        accountMenu = std::make_unique<desktop::AccountMenu>(&picker.account);
        accountMenu->show();
        // The button is clicked only once its window is exposed, since the popup opens from a
        // widget on the screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(accountMenu.get()));
        auto* button = accountMenu->findChild<QPushButton*>();
        // An EXPECT does not leave the method, so the click below has its own check for null. An
        // ASSERT cannot stand in a method that returns a value.
        EXPECT_NE(button, nullptr);
        if (button)
            button->click();
        // When there is no menu, the pointer returned is null and the test stops at its own check
        // of the window.
        auto* menu = accountMenu->findChild<QMenu*>();
        EXPECT_NE(menu, nullptr);
        // Deleted first, the menu leaves the account menu's children.
        return std::unique_ptr<QWidget>(menu);
    }

    // Declared first because members below take their file paths from it; destroyed last, it
    // removes the files after their users are gone.
    QTemporaryDir folder;
    testing::PickerServices picker;
    ListStore lists{folder.filePath(u"vellamont-desktop.json"_qs)};
    testing::FakeDialogs dialogs;
    testing::FakeWindows windows;
    assistant::AssistantService assistant{
        assistant::AssistantSettingsStore(folder.filePath(u"assistant.json"_qs)),
        assistant::AssistantSecrets(std::make_shared<quarlend::sql::testing::FakeSecretStore>())};
    VellamontServices services{VellamontServices::Parts{
        [this](std::shared_ptr<entra::TokenCredential>) -> std::shared_ptr<sql::ISqlService> { return picker.sql; },
        &picker.account, &assistant, &picker.settings, &lists, &dialogs, &windows, &picker.passwords}};
    // The models and the account menu are declared last, so they are destroyed before the services
    // and settings they were made from.
    std::unique_ptr<MainViewModel> mainModel;
    std::unique_ptr<PickDatabaseViewModel> pickModel;
    std::unique_ptr<desktop::SettingsViewModel> settingsModel;
    std::unique_ptr<desktop::AssistantSettingsViewModel> assistantModel;
    std::unique_ptr<desktop::AccountMenu> accountMenu;
};

// Each window is checked twice, at its opening size and at its least size; a popup is checked only
// once.
TEST_F(WindowFitTest, EveryWindowFitsTheScreenAndShowsAllItHolds)
{
    const QString longText = QString(u"A long line that wraps where the window ends. "_qs).repeated(6);
    const struct {
        const char* name;
        // A function and not a window, so that each is built when its turn comes and destroyed
        // before the next one opens.
        std::function<std::unique_ptr<QWidget>()> open;
    } cases[] = {
        {"main window", [this] { return mainWindow(); }},
        {"name window",
         [] {
             return std::make_unique<NameWindow>(u"Rename Every shop in the north and the islands"_qs,
                                                 u"Every shop"_qs, nullptr);
         }},
        {"password window",
         [&] {
             return std::make_unique<PasswordWindow>(u"sql02.shops.example"_qs, u"operations_admin"_qs, longText);
         }},
        {"database picker", [this] { return pickWindow(); }},
        {"settings window", [this] { return settingsWindow(); }},
        {"about window", [] { return std::make_unique<desktop::AboutWindow>(u"Quarlend SQL Vellamont"_qs, u""_qs); }},
        {"account menu", [this] { return accountPopup(); }},
        {"assistant settings window", [this] { return assistantSettingsWindow(); }},
        {"assistant window", [] { return std::make_unique<desktop::AssistantWindow>(); }},
        {"crash window",
         [&] {
             // The six sentences twenty times over, 120 in all, to see that a long report does not
             // push the window past the screen.
             return std::make_unique<desktop::CrashWindow>(u"Quarlend SQL Vellamont"_qs, longText.repeated(20),
                                                           true);
         }},
        {"message box",
         [&] {
             auto box = std::make_unique<desktop::ConfirmWindow>();
             box->setQuestion(u"Run this script on 1,200 databases?"_qs);
             box->setDetail(longText);
             return box;
         }},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure below, which would otherwise not tell which window
        // it was.
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> window = c.open();
        ASSERT_NE(window, nullptr);
        // The account menu's popup is already open when it gets here, while the others are only
        // built.
        if (!window->isVisible())
            window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Lets the events still waiting, such as those of the layout, run before anything is
        // measured.
        QTest::qWait(0);

        const QSize frame = frameOf(window.get());
        EXPECT_TRUE(fits(frame)) << frame.width() << "x" << frame.height();
        EXPECT_EQ(cutOff(window.get()), QStringList());

        // A popup takes the size it needs.
        if (window->windowType() == Qt::Popup)
            continue;
        // The least size a user can drag the window to: the larger of its set minimum and its
        // layout's, capped by its maximum. With 400 x 0 set and a hint of 360 x 300, that is 400 x
        // 300.
        const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint()).boundedTo(window->maximumSize());
        // The title bar is added by hand, since the window does not have this size yet and its
        // frame cannot be measured.
        EXPECT_TRUE(fits(least + QSize(0, titleBar))) << least.width() << "x" << least.height();
        window->resize(least);
        // Running out of time is not a failure by itself; the children are then checked at the
        // size the window has.
        static_cast<void>(QTest::qWaitFor([&] { return window->size() == least; }, 2000));
        QTest::qWait(0);
        EXPECT_EQ(cutOff(window.get()), QStringList()) << "at the least size " << least.width() << "x" << least.height();
    }
}

// The focused widget's name, or its class when it has none.
QString focusName()
{
    const QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return u"(none)"_qs;
    return focus->objectName().isEmpty() ? QString::fromLatin1(focus->metaObject()->className()) : focus->objectName();
}

// Shows the dialog modally, as the tool does, and makes it the active window, which its keys need.
bool openActive(QDialog* dialog)
{
    // Unlike exec, open returns at once, so the test can go on to send keys.
    dialog->open();
    QApplication::setActiveWindow(dialog);
    return QTest::qWaitForWindowActive(dialog);
}

// The focus from the first field through Tab after Tab, until it comes back to where it began or after a bound.
QStringList tabWalk()
{
    QStringList walk{focusName()};
    // The bound ends a walk that never returns to its start. It then holds 31 names and fails the
    // comparison instead of hanging.
    for (int step = 0; step < 30; ++step) {
        // The focus is looked up afresh at each step, so every Tab goes to the widget the last one
        // reached.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The first name is not added again: from NameBox through OkButton and CancelButton back
        // to NameBox, the walk has three names. Widgets are told apart by name alone, so the first
        // one's name must be unique in its dialog.
        if (focusName() == walk.first())
            break;
        walk.append(focusName());
    }
    return walk;
}

// Must differ from the results a closed dialog can have here, Rejected (0) and Accepted (1).
constexpr int staysOpen = -1;

// Each dialog is opened twice: once for the walk and Escape, once for Enter.
TEST_F(WindowFitTest, EveryDialogTakesEscapeEnterAndTabInReadingOrder)
{
    const auto names = [](std::initializer_list<const char*> list) {
        QStringList made;
        for (const char* name : list)
            made.append(QString::fromLatin1(name));
        return made;
    };
    const auto typed = [](const QString& text) {
        // The text is captured by copy, because the function is called long after this one has
        // returned.
        return [text](QDialog*) { QTest::keyClicks(QApplication::focusWidget(), text); };
    };
    const struct {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> open;
        QStringList walk; // from the first focus, in reading order
        std::function<void(QDialog*)> fill; // typed into the first field before Enter
        int enter; // what Enter leaves the dialog as
    } cases[] = {
        {"name window",
         [] { return std::make_unique<NameWindow>(u"New list"_qs, u""_qs, nullptr); },
         names({"NameBox", "OkButton", "CancelButton"}), typed(u"Every shop"_qs), QDialog::Accepted},
        {"password window",
         [] { return std::make_unique<PasswordWindow>(u"sql02"_qs, u"ops"_qs, std::nullopt); },
         names({"PasswordBox", "RememberBox", "OkButton", "CancelButton"}), typed(u"s3cret"_qs), QDialog::Accepted},
        {"database picker",
         [this] {
             pickModel = std::make_unique<PickDatabaseViewModel>(picker.services, u"Add databases to Shops"_qs);
             pickModel->setIsAzure(false);
             pickModel->setUseSqlLogin(true);
             return std::make_unique<PickDatabaseWindow>(*pickModel);
         },
          names({"AzureSource", "ServerBox", "WindowsChoice", "UserNameBox", "PasswordBox", "RememberBox", "TrustBox",
                "ListButton", "ChoiceList", "DatabaseBox", "AddButton", "CancelButton"}),
         nullptr, staysOpen},
        {"settings window", [this] { return settingsWindow(); },
         names({"TenantBox", "RulesFileBox", "BrowseButton", "ThemeBox", "UseAzureCliBox", "DiagnosticsBox",
                "OpenLogsButton", "SaveButton", "CancelButton"}),
         typed(u"contoso.example"_qs), QDialog::Accepted},
        {"about window",
         [] { return std::make_unique<desktop::AboutWindow>(u"Quarlend SQL Vellamont"_qs, u"A note."_qs); },
         names({"CloseButton", "WebsiteLink", "SupportLink"}), nullptr, QDialog::Accepted},
        {"assistant settings window", [this] { return assistantSettingsWindow(); },
         names({"ProviderBox", "KeyBox", "ModelBox", "ListModelsButton", "EndpointBox", "TestButton", "SaveButton",
                "CancelButton"}),
         [](QDialog*) {
             // The focus starts in ProviderBox, so one Tab is needed to reach KeyBox before
             // typing.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             QTest::keyClicks(QApplication::focusWidget(), u"sk-typed"_qs);
         },
         QDialog::Accepted},
        {"crash window",
         [] { return std::make_unique<desktop::CrashWindow>(u"Quarlend SQL Vellamont"_qs, u"report"_qs, false); },
         names({"CloseButton", "DetailsBox", "CopyButton", "EmailButton", "OpenLogsButton"}), nullptr,
         QDialog::Accepted},
        {"message box",
         [] {
             // The focus starts on NoButton, so Enter alone must answer no, and the case expects
             // Rejected.
             auto box = std::make_unique<desktop::ConfirmWindow>();
             box->setQuestion(u"Remove Shops?"_qs);
             return box;
         },
         names({"NoButton", "YesButton"}), nullptr, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog = c.open();
        ASSERT_TRUE(openActive(dialog.get()));
        EXPECT_EQ(tabWalk(), c.walk);
        // Sent wherever the walk ended, which is the first field again when the walk came full
        // round.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible()) << "Escape";
        EXPECT_EQ(dialog->result(), QDialog::Rejected);

        // Enter gets a newly opened dialog, with the focus back on its first field and nothing
        // left over from the walk.
        dialog = c.open();
        ASSERT_TRUE(openActive(dialog.get()));
        // An empty function means that Enter is pressed with nothing typed.
        if (c.fill)
            c.fill(dialog.get());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::qWait(0);
        if (c.enter == staysOpen) {
            EXPECT_TRUE(dialog->isVisible()) << "Enter";
        } else {
            EXPECT_FALSE(dialog->isVisible()) << "Enter";
            EXPECT_EQ(dialog->result(), c.enter);
        }
        // Closes the picker, which Enter left open. The result has been read by now, so rejecting
        // the others changes nothing that is checked.
        dialog->reject();
    }
}

} // namespace
} // namespace quarlend::app
