/*
 * Exercises the link between the saved settings and the diagnostic log: follow() applies the
 * store's current setting, and later saves on that store switch the log. Whether the log is on is
 * state shared by the whole process, so the fixture turns it off before and after a test. The
 * files in the test's own log folder show whether a log was opened.
 */
#include "desktop/settings/diagnostics_switch.h"

#include "core/diagnostics/diagnostic_log.h"
#include "desktop/settings/settings_store.h"

#include "../../common/qt_print.h"
#include "../../core/scoped_env.h"
#include "../settings_files.h"

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

using core::DiagnosticLog;
using core::testing::ScopedEnv;
using testing::SettingsFolder;

DesktopSettings withDiagnostics(bool on)
{
    DesktopSettings settings;
    settings.diagnostics = on;
    return settings;
}

class DiagnosticsSwitchTest : public ::testing::Test {
protected:
    // Turning the log off also makes the log read QUARLEND_DIAGNOSTICS for this process now, before any test
    // sets it.
    void SetUp() override { DiagnosticLog::turnOff(); }
    // Runs before the fixture's members are destroyed, so the log is turned off while folder still
    // exists.
    void TearDown() override { DiagnosticLog::turnOff(); }

    QString settingsPath() const { return folder.path(u"desktop.json"_qs); }
    QString logs() const { return folder.path(u"logs"_qs); }

    SettingsFolder folder;
};

TEST_F(DiagnosticsSwitchTest, FollowAppliesTheSettingAtOnceAndKeepsAnOpenLog)
{
    // Written before the store opens, so the setting is already on when follow() first sees it.
    SettingsFolder::put(settingsPath(), R"({"diagnostics": true})");
    const auto store = SettingsStore::open(settingsPath());
    DiagnosticsSwitch::follow(*store, logs());
    ASSERT_TRUE(DiagnosticLog::isOn());
    const QStringList files = folder.entries(logs());
    ASSERT_EQ(files.size(), 1);

    store->save(withDiagnostics(true));

    EXPECT_TRUE(DiagnosticLog::isOn());
    // The same list of names shows that saving "on" again neither opened a second file nor
    // replaced the first.
    EXPECT_EQ(folder.entries(logs()), files);
}

struct VariableCase {
    const char* name;
    // No value means the variable is unset, which differs from a variable set to an empty text.
    std::optional<QByteArray> value;
    bool staysOn;
};

class DiagnosticsSwitchVariableTest : public DiagnosticsSwitchTest,
                                      public ::testing::WithParamInterface<VariableCase> {};

// A log that QUARLEND_DIAGNOSTICS asks for stays on whatever the setting says.
TEST_P(DiagnosticsSwitchVariableTest, SavingDiagnosticsOffTurnsTheLogOffUnlessTheVariableAsksForIt)
{
    const ScopedEnv variable("QUARLEND_DIAGNOSTICS", GetParam().value);
    SettingsStore store(settingsPath());
    DiagnosticsSwitch::follow(store, logs());
    // Expected for "1" and " Yes " as well: with the setting off, the variable does not make
    // follow() start the log, it only keeps a started one on.
    EXPECT_FALSE(DiagnosticLog::isOn());

    store.save(withDiagnostics(true));
    ASSERT_TRUE(DiagnosticLog::isOn());
    EXPECT_EQ(folder.entries(logs()).size(), 1);

    store.save(withDiagnostics(false));
    EXPECT_EQ(DiagnosticLog::isOn(), GetParam().staysOn);
    // A repeated save must not change the outcome: a log that went off stays off, and one the
    // variable holds stays on.
    store.save(withDiagnostics(false));
    EXPECT_EQ(DiagnosticLog::isOn(), GetParam().staysOn);
}

// An empty text and "0" count like an unset variable, while " Yes " counts as a request despite
// its blanks and capital letter.
INSTANTIATE_TEST_SUITE_P(Variable, DiagnosticsSwitchVariableTest,
                         ::testing::Values(VariableCase{"Unset", std::nullopt, false},
                                           VariableCase{"Empty", QByteArray(""), false},
                                           VariableCase{"Zero", QByteArray("0"), false},
                                           VariableCase{"One", QByteArray("1"), true},
                                           VariableCase{"YesWithBlanks", QByteArray(" Yes "), true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quarlend::desktop
