/*
 * Checks where the theme comes from: the mapping of a choice to a variant, and the desktop's own
 * preference asked over a bus. The second test uses a bus address that cannot be reached, so it
 * needs no running desktop.
 */
#include "desktop/settings/system_color_scheme.h"
#include "desktop/settings/theme_switcher.h"

#include "../wait_until.h"

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

TEST(ThemeSwitcherTest, OnlyLightAndDarkAreChosenEverythingElseFollowsTheDesktop)
{
    // 7 and -1 are cast in to reach the fallback, which gives the same variant as System.
    const std::pair<ThemeChoice, ThemeVariant> cases[] = {
        {ThemeChoice::System, ThemeVariant::Default}, {ThemeChoice::Light, ThemeVariant::Light},
        {ThemeChoice::Dark, ThemeVariant::Dark},      {ThemeChoice(7), ThemeVariant::Default},
        {ThemeChoice(-1), ThemeVariant::Default},
    };
    for (const auto& [choice, variant] : cases)
        EXPECT_EQ(ThemeSwitcher::toVariant(choice), variant) << int(choice);
}

// A desktop without a session bus: the answer is light, and it comes without an error or a wait.
TEST(SystemColorSchemeTest, NoBusMeansLight)
{
    const QDBusConnection bus =
        QDBusConnection::connectToBus(u"unix:path=/nonexistent/quarlend-test-bus"_qs, u"quarlend-no-bus"_qs);
    ASSERT_FALSE(bus.isConnected());
    SystemColorScheme scheme(bus);
    int updated = 0;
    // Connected after construction, so the signal has to arrive later, through the event loop that
    // waitUntil runs.
    QObject::connect(&scheme, &SystemColorScheme::updated, [&] { ++updated; });
    ASSERT_TRUE(testing::waitUntil([&] { return updated > 0; }));
    EXPECT_EQ(updated, 1);
    EXPECT_FALSE(scheme.prefersDark());
    QDBusConnection::disconnectFromBus(u"quarlend-no-bus"_qs);
}

} // namespace
} // namespace quarlend::desktop
