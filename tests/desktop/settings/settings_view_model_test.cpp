/*
 * Drives the view model behind the settings window against a real store and real files. The view
 * model copies the store's settings when it is made, takes edits through its setters, and on save
 * trims the texts, checks the rules file and passes the result to the store. A save that works
 * makes the store emit changed and then the view model emit saved; a refused or failed one sets
 * error and leaves the store's settings as they were. The tests therefore prepare the store first,
 * then make the view model, connect, edit and save.
 */
#include "desktop/settings/settings_view_model.h"
#include "platform/errors.h"

#include "../../common/qt_print.h"
#include "../../core/scoped_env.h"
#include "../settings_files.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include <unistd.h>

namespace quarlend::desktop {
namespace {

using testing::SettingsFolder;

// Records who emitted saved(): only a slot of a receiver sees the sender.
class SavedReceiver : public QObject {
    Q_OBJECT
public:
    QList<QObject*> senders;
public Q_SLOTS:
    void onSaved() { senders << sender(); }
};

// The three last fields are what the window should show. A text that is absent in the store is
// shown as an empty one, and a theme without an entry in the list has index -1.
struct CopyCase {
    const char* name;
    DesktopSettings stored;
    QString tenantId;
    QString rulesFile;
    int themeIndex;
};

TEST(SettingsViewModelTest, StartsAsACopyOfTheStoredSettings)
{
    // The index follows the list of names, so Light is 0, Dark 1 and System 2. ThemeChoice(7)
    // matches none of them and gives -1. The blanks around contoso must still be there, as
    // trimming belongs to save and not to the copy.
    const CopyCase cases[] = {
        {"defaults", DesktopSettings{}, QString(), QString(), 2},
        {"light", DesktopSettings{u" contoso "_qs, u"/r.json"_qs, true, ThemeChoice::Light, true}, u" contoso "_qs,
         u"/r.json"_qs, 0},
        {"dark", DesktopSettings{std::nullopt, std::nullopt, false, ThemeChoice::Dark, true}, QString(), QString(), 1},
        {"a theme number no choice stands for", DesktopSettings{u""_qs, std::nullopt, true, ThemeChoice(7), false},
         QString(), QString(), -1},
        {"a negative theme number", DesktopSettings{std::nullopt, u""_qs, false, ThemeChoice(-1), false}, QString(),
         QString(), -1},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder;
        SettingsStore store(folder.path(u"desktop.json"_qs));
        // The store must hold the case's settings before the view model is made from it.
        store.save(c.stored);

        const SettingsViewModel settings(store);

        EXPECT_EQ(settings.themeNames(), (QStringList{u"Light"_qs, u"Dark"_qs, u"System"_qs}));
        EXPECT_EQ(settings.tenantId(), c.tenantId);
        EXPECT_EQ(settings.rulesFile(), c.rulesFile);
        EXPECT_EQ(settings.useAzureCli(), c.stored.useAzureCli);
        EXPECT_EQ(settings.themeIndex(), c.themeIndex);
        EXPECT_EQ(settings.diagnostics(), c.stored.diagnostics);
        EXPECT_EQ(settings.error(), std::nullopt);
    }
}

TEST(SettingsViewModelTest, LogsFolderFollowsTheDataFolderEachTimeItIsRead)
{
    SettingsFolder folder;
    SettingsStore store(folder.path(u"desktop.json"_qs));
    const SettingsViewModel settings(store);

    // The view model already exists when the variable is first set, so a path worked out once at
    // construction would fail both checks.
    core::testing::ScopedEnv first("XDG_DATA_HOME", QByteArray("/srv/anna/data"));
    EXPECT_EQ(settings.logsFolder(), u"/srv/anna/data/Quarlend/logs"_qs);
    core::testing::ScopedEnv second("XDG_DATA_HOME", QByteArray("/srv/ben/data"));
    EXPECT_EQ(settings.logsFolder(), u"/srv/ben/data/Quarlend/logs"_qs);
}

// "{dir}" in a text stands for the test's folder, where rules.json is a file and "rules" a folder.
struct SaveCase {
    const char* name;
    DesktopSettings stored;
    // Runs while the texts still hold "{dir}"; the folder of the test is not yet known when the
    // table of cases is built, so the test puts the path in afterwards.
    std::function<void(SettingsViewModel&)> edit;
    std::variant<DesktopSettings, QString> outcome; // the settings saved, or the error shown
};

void PrintTo(const SaveCase& c, std::ostream* os)
{
    *os << c.name;
}

DesktopSettings withTheme(ThemeChoice theme)
{
    DesktopSettings settings;
    settings.theme = theme;
    return settings;
}

DesktopSettings withTenant(std::optional<QString> tenant)
{
    DesktopSettings settings;
    settings.tenantId = std::move(tenant);
    return settings;
}

DesktopSettings withRules(std::optional<QString> rules)
{
    DesktopSettings settings;
    settings.rulesFile = std::move(rules);
    return settings;
}

// Saves what the view model copied from the store, with no edit in between.
const auto untouched = [](SettingsViewModel&) {};

// The text is captured by value because the returned function is kept in the table and runs long
// after this call has ended.
auto typeTenant(const QString& text)
{
    return [text](SettingsViewModel& s) { s.setTenantId(text); };
}

auto typeRules(const QString& text)
{
    return [text](SettingsViewModel& s) { s.setRulesFile(text); };
}

// Takes an index into the list of theme names, not a ThemeChoice value, so a case can also pick an
// index the list does not have.
auto pickTheme(int index)
{
    return [index](SettingsViewModel& s) { s.setThemeIndex(index); };
}

class SettingsSaveTest : public ::testing::TestWithParam<SaveCase> {
protected:
    // Gives each case one path that is a file and one that is a folder, so that a rules path which
    // exists but is no file can be tested too.
    void SetUp() override
    {
        SettingsFolder::put(folder.path(u"rules.json"_qs), "{}");
        ASSERT_TRUE(QDir().mkpath(folder.path(u"rules"_qs)));
    }

    // The folder's own path is taken as the parent of an entry x, which need not exist. If x is
    // /tmp/t/x, then "{dir}/rules.json" becomes /tmp/t/rules.json. The text is a copy because
    // replace changes it in place.
    QString inFolder(QString text) const { return text.replace(u"{dir}"_qs, QFileInfo(folder.path(u"x"_qs)).path()); }

    // Only the rules file can hold "{dir}"; an absent one stays absent and does not turn into an
    // empty text.
    DesktopSettings inFolder(DesktopSettings settings) const
    {
        if (settings.rulesFile)
            settings.rulesFile = inFolder(*settings.rulesFile);
        return settings;
    }

    SettingsFolder folder;
};

TEST_P(SettingsSaveTest, SavesTheTrimmedSettingsOrRefusesAndChangesNothing)
{
    const SaveCase& c = GetParam();
    const QString path = folder.path(u"desktop.json"_qs);
    SettingsStore store(path);
    // The store takes a rules file that does not exist, as in the cases with gone.json; it is the
    // view model's save that checks for it.
    store.save(inFolder(c.stored));
    const QByteArray fileBefore = SettingsFolder::read(path);
    SettingsViewModel settings(store);
    QStringList emitted;
    // Connected after the save that prepares the store, so that this one is not counted.
    QObject::connect(&store, &SettingsStore::changed, [&] { emitted << u"changed"_qs; });
    SavedReceiver receiver;
    QObject::connect(&settings, &SettingsViewModel::saved, &receiver, &SavedReceiver::onSaved);
    // The edits the case names go through the view model's own texts, which the folder's path replaces.
    c.edit(settings);
    // Read back, replaced and set again after the edits, so this covers typed texts and copied
    // ones alike; a text without "{dir}" is set to what it was.
    settings.setTenantId(inFolder(settings.tenantId()));
    settings.setRulesFile(inFolder(settings.rulesFile()));
    // Noted with the real path in it but still untrimmed, for the comparison after the save.
    const QString typedTenant = settings.tenantId();
    const QString typedRules = settings.rulesFile();

    settings.save();

    // get_if gives null when the outcome holds an error text, which leads to the other branch.
    if (const auto* saved = std::get_if<DesktopSettings>(&c.outcome)) {
        EXPECT_EQ(store.current(), inFolder(*saved));
        // A new store reads the file, so the settings must have reached the disk and not just the
        // first store's memory.
        EXPECT_EQ(SettingsStore(path).load(), inFolder(*saved));
        EXPECT_EQ(emitted, QStringList{u"changed"_qs});
        EXPECT_EQ(receiver.senders, QList<QObject*>{&settings});
        EXPECT_EQ(settings.error(), std::nullopt);
    } else {
        // The message names the trimmed path: " {dir}/rules " is reported as "Rules file not
        // found: {dir}/rules" with the folder filled in.
        EXPECT_EQ(settings.error(), inFolder(std::get<QString>(c.outcome)));
        EXPECT_EQ(store.current(), inFolder(c.stored));
        EXPECT_EQ(SettingsFolder::read(path), fileBefore);
        EXPECT_EQ(emitted, QStringList());
        EXPECT_EQ(receiver.senders, QList<QObject*>());
    }
    // Only what is stored is trimmed: the boxes keep what was typed.
    EXPECT_EQ(settings.tenantId(), typedTenant);
    EXPECT_EQ(settings.rulesFile(), typedRules);
}

// Two ways lead to System without picking it: a stored ThemeChoice(7) has index -1, and index 3
// lies past the last entry. Blanks alone count as no text, so such a rules file is saved as absent
// and never looked for. An untouched rules file is checked like a typed one, so a file deleted
// since the last save blocks saving until the text is changed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsSaveTest,
    ::testing::Values(
        SaveCase{"StoredDarkIsSavedAsDark", withTheme(ThemeChoice::Dark), untouched, withTheme(ThemeChoice::Dark)},
        SaveCase{"StoredLightIsSavedAsLight", withTheme(ThemeChoice::Light), untouched, withTheme(ThemeChoice::Light)},
        SaveCase{"UnknownStoredThemeIsSavedAsSystem", withTheme(ThemeChoice(7)), untouched,
                 withTheme(ThemeChoice::System)},
        SaveCase{"PickedLight", withTheme(ThemeChoice::Dark), pickTheme(0), withTheme(ThemeChoice::Light)},
        SaveCase{"PickedSystem", withTheme(ThemeChoice::Dark), pickTheme(2), withTheme(ThemeChoice::System)},
        SaveCase{"ThemeIndexPastTheChoicesIsSystem", withTheme(ThemeChoice::Dark), pickTheme(3),
                 withTheme(ThemeChoice::System)},
        SaveCase{"TenantOfBlanksIsAbsent", withTenant(u"contoso"_qs), typeTenant(u" \t "_qs), withTenant(std::nullopt)},
        SaveCase{"EmptyTenantIsAbsent", withTenant(u"contoso"_qs), typeTenant(u""_qs), withTenant(std::nullopt)},
        SaveCase{"TenantIsTrimmed", DesktopSettings{}, typeTenant(u"  contoso.onmicrosoft.com \n"_qs),
                 withTenant(u"contoso.onmicrosoft.com"_qs)},
        SaveCase{"RulesFileIsTrimmed", DesktopSettings{}, typeRules(u"  {dir}/rules.json \t"_qs),
                 withRules(u"{dir}/rules.json"_qs)},
        SaveCase{"RulesFolderIsRefused", DesktopSettings{}, typeRules(u" {dir}/rules "_qs),
                 u"Rules file not found: {dir}/rules"_qs},
        SaveCase{"MissingRulesFileIsRefused", withTenant(u"contoso"_qs), typeRules(u"{dir}/missing.json"_qs),
                 u"Rules file not found: {dir}/missing.json"_qs},
        SaveCase{"StoredRulesFileGoneSinceIsRefused", withRules(u"{dir}/gone.json"_qs), untouched,
                 u"Rules file not found: {dir}/gone.json"_qs},
        SaveCase{"EmptyRulesFileIsAbsentUnchecked", withRules(u"{dir}/gone.json"_qs), typeRules(u""_qs),
                 withRules(std::nullopt)},
        SaveCase{"RulesFileOfBlanksIsAbsentUnchecked", withRules(u"{dir}/gone.json"_qs), typeRules(u"   "_qs),
                 withRules(std::nullopt)},
        SaveCase{"EverythingAtOnce", DesktopSettings{},
                 [](SettingsViewModel& s) {
                     // The blank in front must be gone from the saved tenant, while every other
                     // field is set to something other than its default.
                     s.setTenantId(u" 72f988bf-86f1-41af-91ab-2d7cd011db47"_qs);
                     s.setRulesFile(u"{dir}/rules.json"_qs);
                     s.setUseAzureCli(true);
                     s.setThemeIndex(1);
                     s.setDiagnostics(true);
                 },
                 DesktopSettings{u"72f988bf-86f1-41af-91ab-2d7cd011db47"_qs, u"{dir}/rules.json"_qs, true,
                                 ThemeChoice::Dark, true}}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

// No comparison with what is stored: the file is written again and both signals come, the store's first.
TEST(SettingsViewModelTest, UnchangedSettingsAreStillWrittenAndAnnounced)
{
    SettingsFolder folder;
    const QString path = folder.path(u"desktop.json"_qs);
    SettingsStore store(path);
    const DesktopSettings stored{u"contoso"_qs, std::nullopt, true, ThemeChoice::Light, false};
    store.save(stored);
    // The view model is made from the store's memory, not from the file, so this text only
    // disappears if save really writes.
    SettingsFolder::put(path, "changed behind the store's back");
    SettingsViewModel settings(store);
    QStringList emitted;
    QObject::connect(&store, &SettingsStore::changed, [&] { emitted << u"changed"_qs; });
    // Both signals add to one list, which records their order as well as their number.
    QObject::connect(&settings, &SettingsViewModel::saved, [&] { emitted << u"saved"_qs; });

    settings.save();

    // The expected bytes come from the same writer as the store's file, so this test does not
    // depend on the layout.
    EXPECT_EQ(SettingsFolder::read(path), DesktopJsonContext::write(stored));
    EXPECT_EQ(emitted, (QStringList{u"changed"_qs, u"saved"_qs}));
}

// A refusal is not taken back by a later save that works: the window closes then anyway.
TEST(SettingsViewModelTest, ErrorStaysAfterALaterSave)
{
    SettingsFolder folder;
    SettingsStore store(folder.path(u"desktop.json"_qs));
    SettingsViewModel settings(store);
    int saved = 0;
    QObject::connect(&settings, &SettingsViewModel::saved, [&] { ++saved; });

    settings.setRulesFile(u"/nonexistent/rules.json"_qs);
    settings.save();
    // An empty rules file is not looked for, so the second save goes through.
    settings.setRulesFile(QString());
    settings.save();

    // Exactly one signal: the first save was refused and the second one worked, although error
    // still shows the refusal.
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(settings.error(), u"Rules file not found: /nonexistent/rules.json"_qs);
}

// The function builds the obstacle in the folder it is given and returns the path the store should
// use.
struct WriteFailure {
    const char* name;
    std::function<QString(SettingsFolder&)> unwritablePath;
    bool needsNonRoot;
};

TEST(SettingsViewModelTest, FailedWriteShowsItsMessageAndChangesNothing)
{
    const WriteFailure failures[] = {
        {"the folder is a file",
         [](SettingsFolder& folder) {
             SettingsFolder::put(folder.path(u"data"_qs), "a file");
             return folder.path(u"data/desktop.json"_qs);
         },
         false},
        {"the file is a folder",
         [](SettingsFolder& folder) {
             QDir().mkpath(folder.path(u"desktop.json/inside"_qs));
             return folder.path(u"desktop.json"_qs);
         },
         false},
        {"the folder is read-only",
         [](SettingsFolder& folder) {
             QDir().mkpath(folder.path(u"locked"_qs));
             // The folder can still be entered and listed, but no file can be created in it.
             QFile::setPermissions(folder.path(u"locked"_qs), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
             return folder.path(u"locked/desktop.json"_qs);
         },
         true},
    };
    for (const WriteFailure& f : failures) {
        SCOPED_TRACE(f.name);
        if (f.needsNonRoot && ::geteuid() == 0)
            continue; // root writes into any folder
        SettingsFolder folder;
        SettingsStore store(f.unwritablePath(folder));
        // Saved through the store directly first, to learn the message this failure gives here;
        // the view model must then show the same one behind its own prefix. No system wording has
        // to be spelled out that way.
        DesktopSettings edited{u"contoso"_qs, std::nullopt, true, ThemeChoice::Dark, true};
        QString message;
        try {
            store.save(edited);
            ADD_FAILURE() << "the store wrote the file";
        } catch (const platform::Error& failure) {
            message = failure.message();
        }
        // Stops the test if the store did write or gave no text, as the comparison below would
        // then prove nothing.
        ASSERT_FALSE(message.isEmpty());

        // The failed save left the store at its defaults, so the view model starts from those and
        // needs the edits made again.
        SettingsViewModel settings(store);
        int signalled = 0;
        // One counter serves both signals, as neither may come.
        QObject::connect(&store, &SettingsStore::changed, [&] { ++signalled; });
        QObject::connect(&settings, &SettingsViewModel::saved, [&] { ++signalled; });
        // Repeats the settings in edited, with index 1 for Dark. The rules file stays absent, so
        // the view model has nothing to refuse and the save gets as far as the write.
        settings.setTenantId(*edited.tenantId);
        settings.setUseAzureCli(true);
        settings.setThemeIndex(1);
        settings.setDiagnostics(true);
        settings.save();

        EXPECT_EQ(settings.error(), u"Could not save the settings: "_qs + message);
        EXPECT_EQ(store.current(), DesktopSettings{});
        EXPECT_EQ(signalled, 0);
    }
}

} // namespace
} // namespace quarlend::desktop

#include "settings_view_model_test.moc"
