/*
 * Checks which theme the application's style takes when the desktop's colour scheme comes over
 * D-Bus from a portal, and when the stored choice overrides it. A helper process plays the portal:
 * startPortal() runs it with a first scheme and tellPortal() has it announce a change. follow()
 * joins a store, a reader of the bus and the theme switcher, and keeps count of the reader's
 * answers. A portal must be up before the following starts, and its answers come through the event
 * loop, so a test waits for them before it checks the style.
 */
#include "desktop/settings/settings_store.h"
#include "desktop/settings/system_color_scheme.h"
#include "desktop/settings/theme_switcher.h"
#include "desktop/styles/quarlend_styles.h"

#include "../../common/qt_print.h"
#include "../settings_files.h"
#include "../wait_until.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace quarlend::desktop {

// Stands outside the unnamed namespace because GoogleTest finds it through the namespace of Theme;
// a failed comparison then prints Dark or Light.
void PrintTo(Theme theme, std::ostream* os)
{
    *os << (theme == Theme::Dark ? "Dark" : "Light");
}

namespace {

using testing::SettingsFolder;
using testing::waitUntil;

const QString portalName = u"org.freedesktop.portal.Desktop"_qs;
const QString appearance = u"org.freedesktop.appearance"_qs;
const QString colorScheme = u"color-scheme"_qs;

QApplication& application()
{
    return *qApp;
}

DesktopSettings withTheme(ThemeChoice theme)
{
    DesktopSettings settings;
    settings.theme = theme;
    return settings;
}

// Runs on a private session bus (the program's launcher is dbus-run-session) on which nothing else runs: each
// test starts its own fake portal, or none.
class ThemeFollowsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session"; }

    void TearDown() override
    {
        if (portal_.state() == QProcess::NotRunning)
            return;
        portal_.terminate();
        portal_.waitForFinished();
        // The next test must find no portal, not this one on its way out.
        EXPECT_TRUE(waitUntil([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(portalName); }));
    }

    void startPortal(uint scheme, bool wrapped = true)
    {
        QStringList arguments{QString::number(scheme)};
        if (!wrapped)
            arguments.append(u"--unwrapped"_qs);
        portal_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        portal_.start(QStringLiteral(FAKE_COLOR_SCHEME_PORTAL), arguments);
        ASSERT_TRUE(portal_.waitForStarted());
        // The wait also ends when the helper dies, so a failed start shows at once as a missing
        // ready line rather than after the full wait.
        ASSERT_TRUE(waitUntil([&] { return portal_.canReadLine() || portal_.state() == QProcess::NotRunning; }));
        ASSERT_EQ(portal_.readLine(), QByteArray("ready\n"));
    }

    // The portal emits SettingChanged for the setting.
    static void tellPortal(const QString& nameSpace, const QString& key, uint value)
    {
        QDBusMessage change = QDBusMessage::createMethodCall(portalName, u"/org/quarlend/test/FakePortal"_qs,
                                                             u"org.quarlend.test.FakePortal"_qs, u"Change"_qs);
        change << nameSpace << key << value;
        // The call blocks until the helper has answered, which says nothing about whether the
        // reader has handled the signal; callers still wait.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(change);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // Follows the store's theme with the desktop's scheme read from this bus; `updated` counts its answers.
    void follow(ThemeChoice choice)
    {
        store_ = std::make_unique<SettingsStore>(folder_.path(u"desktop.json"_qs));
        // For System nothing is saved, so those tests run on the store's default theme.
        if (choice != ThemeChoice::System)
            store_->save(withTheme(choice));
        desktop_ = std::make_unique<SystemColorScheme>(QDBusConnection::sessionBus());
        // Connected before the switcher follows, so the first answer is counted too.
        QObject::connect(desktop_.get(), &SystemColorScheme::updated, [this] { ++updated; });
        ThemeSwitcher::follow(application(), *store_, *desktop_);
    }

    // The count is a total since the start of the test: after waitForAnswers(1), waitForAnswers(2)
    // waits for one more.
    bool waitForAnswers(int count)
    {
        return waitUntil([&] { return updated >= count; });
    }

    int updated = 0;
    SettingsFolder folder_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<SystemColorScheme> desktop_;
    QProcess portal_;
};

struct StartCase {
    const char* name;
    uint scheme;
    bool wrapped;
    Theme expected;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class ThemeAtStartTest : public ThemeFollowsDesktopTest, public ::testing::WithParamInterface<StartCase> {};

// 1 is "prefer dark"; 0 (no preference), 2 (prefer light) and values the portal may add later mean light.
TEST_P(ThemeAtStartTest, SystemThemeIsTheDesktopsSchemeAtStart)
{
    const StartCase& c = GetParam();
    startPortal(c.scheme, c.wrapped);
    // Starts from the opposite theme, so the expected one must come from the portal's scheme: with
    // 1 the style goes from Light to Dark, with 0 from Dark to Light.
    QuarlendStyles::apply(application(), c.expected == Theme::Dark ? Theme::Light : Theme::Dark);

    follow(ThemeChoice::System);

    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(QuarlendStyles::current(), c.expected);
    EXPECT_EQ(desktop_->prefersDark(), c.expected == Theme::Dark);
}

INSTANTIATE_TEST_SUITE_P(Portal, ThemeAtStartTest,
                         ::testing::Values(StartCase{"PreferDark", 1, true, Theme::Dark},
                                           StartCase{"PreferDarkUnwrapped", 1, false, Theme::Dark},
                                           StartCase{"NoPreference", 0, true, Theme::Light},
                                           StartCase{"PreferLight", 2, true, Theme::Light},
                                           StartCase{"UnknownValue", 7, true, Theme::Light}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThemeFollowsDesktopTest, SystemThemeSwitchesWhenTheDesktopDoes)
{
    startPortal(2);
    follow(ThemeChoice::System);
    ASSERT_TRUE(waitForAnswers(1));
    ASSERT_EQ(QuarlendStyles::current(), Theme::Light);

    tellPortal(appearance, colorScheme, 1);
    EXPECT_TRUE(waitUntil([] { return QuarlendStyles::current() == Theme::Dark; }));

    tellPortal(appearance, colorScheme, 0);
    EXPECT_TRUE(waitUntil([] { return QuarlendStyles::current() == Theme::Light; }));
}

// Another setting that changes is no colour scheme, whatever its value.
TEST_F(ThemeFollowsDesktopTest, OtherSettingsAreIgnored)
{
    startPortal(0);
    follow(ThemeChoice::System);
    ASSERT_TRUE(waitForAnswers(1));

    // Each of these two differs from the colour scheme in one half of its name, the first in the
    // key and the second in the namespace, and carries 1, which would turn the style dark if taken
    // for it.
    tellPortal(appearance, u"contrast"_qs, 1);
    tellPortal(u"org.gnome.desktop.interface"_qs, colorScheme, 1);
    tellPortal(appearance, colorScheme, 2); // arrives after the two above
    ASSERT_TRUE(waitForAnswers(2));

    // One answer for the start and one for the last change; a third would mean another setting was
    // taken for the scheme.
    EXPECT_EQ(updated, 2);
    EXPECT_EQ(QuarlendStyles::current(), Theme::Light);
}

TEST_F(ThemeFollowsDesktopTest, ChosenThemeStaysWhateverTheDesktopSays)
{
    startPortal(2);
    follow(ThemeChoice::Dark);
    // The reader answers whatever theme is chosen; waiting for it shows that the scheme arrived
    // and was passed over.
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(QuarlendStyles::current(), Theme::Dark);

    tellPortal(appearance, colorScheme, 0);
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(QuarlendStyles::current(), Theme::Dark);
}

// Going back to System after choosing a theme follows the desktop again at once.
TEST_F(ThemeFollowsDesktopTest, SystemAfterAChosenThemeFollowsTheDesktop)
{
    startPortal(1);
    follow(ThemeChoice::Light);
    ASSERT_TRUE(waitForAnswers(1));
    ASSERT_EQ(QuarlendStyles::current(), Theme::Light);

    store_->save(withTheme(ThemeChoice::System));
    // No wait: the scheme 1 is already known from the first answer, and the theme must be applied
    // before save() returns.
    EXPECT_EQ(QuarlendStyles::current(), Theme::Dark);

    store_->save(withTheme(ThemeChoice::Light));
    tellPortal(appearance, colorScheme, 2);
    ASSERT_TRUE(waitForAnswers(2));
    // The desktop turned light while Light was chosen. Passing through Dark makes the last check
    // mean something: Light must then come from the remembered scheme 2.
    store_->save(withTheme(ThemeChoice::Dark));
    store_->save(withTheme(ThemeChoice::System));
    EXPECT_EQ(QuarlendStyles::current(), Theme::Light);
}

// No portal on the bus: light, and no error and no wait.
TEST_F(ThemeFollowsDesktopTest, NoPortalMeansLight)
{
    QuarlendStyles::apply(application(), Theme::Dark);
    follow(ThemeChoice::System);
    // An answer is expected even with no portal to give one.
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(QuarlendStyles::current(), Theme::Light);
    EXPECT_FALSE(desktop_->prefersDark());
}

// The application's own follower: the session bus's portal at start, and its changes.
TEST_F(ThemeFollowsDesktopTest, FollowReadsTheSessionBus)
{
    startPortal(1);
    SettingsStore store(folder_.path(u"desktop.json"_qs));
    QuarlendStyles::apply(application(), Theme::Light);

    // This overload is given no reader, so the fixture's count stays at 0 and the test waits on
    // the style itself.
    ThemeSwitcher::follow(application(), store);

    EXPECT_TRUE(waitUntil([] { return QuarlendStyles::current() == Theme::Dark; }));
    tellPortal(appearance, colorScheme, 2);
    EXPECT_TRUE(waitUntil([] { return QuarlendStyles::current() == Theme::Light; }));
}

} // namespace
} // namespace quarlend::desktop
