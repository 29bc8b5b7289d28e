/*
 * Puts the settings store through reading, saving and failing against real files in a folder of
 * the test's own. Reading is driven by a table of file texts, each with the settings it gives or
 * none when it is malformed; saving is checked by the exact bytes on disk, the settings in memory
 * and the changed signal. When the file cannot be read, load throws, while open starts with the
 * defaults and reports it through problem, after which save refuses to write. Listings of the
 * folder show whether an operation left a stray file behind.
 */
#include "desktop/settings/settings_store.h"
#include "platform/errors.h"

#include "../../common/qt_print.h"
#include "../../common/store_print.h"
#include "../settings_files.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace quarlend::desktop {
namespace {

using testing::SettingsFolder;

// The exact bytes saved for default settings: two blanks of indent, absent texts as null, this
// order of keys and no line break at the end. Other tests derive their expected file from it by
// replacing "System", quotes included, so that word must stay in it once.
const QByteArray defaultFile = "{\n"
                               "  \"tenantId\": null,\n"
                               "  \"rulesFile\": null,\n"
                               "  \"useAzureCli\": false,\n"
                               "  \"theme\": \"System\",\n"
                               "  \"diagnostics\": false\n"
                               "}";

DesktopSettings withTheme(ThemeChoice theme)
{
    DesktopSettings settings;
    settings.theme = theme;
    return settings;
}

// The name becomes the last part of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
struct ReadCase {
    const char* name;
    QByteArray file;
    std::optional<DesktopSettings> expected; // none: the file is malformed
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsReadTest : public ::testing::TestWithParam<ReadCase> {};

// A good file gives its settings and leaves no copy; a malformed one gives the defaults and a byte-for-byte
// copy at desktop.json.damaged, replacing an older copy; the file itself stays for the next save to replace.
TEST_P(SettingsReadTest, ReadsGoodFilesAndSetsMalformedOnesAside)
{
    const ReadCase& c = GetParam();
    SettingsFolder folder;
    const QString path = folder.path(u"desktop.json"_qs);
    SettingsFolder::put(path, c.file);
    // An older copy is there in every case, so that both outcomes can be told apart: a good file
    // must leave its text alone, a malformed one must replace it.
    SettingsFolder::put(path + u".damaged"_qs, "an older copy");

    const SettingsStore store(path);
    // A malformed file is no exception for the caller: load returns the defaults, just as it does
    // for a file that sets nothing.
    EXPECT_EQ(store.load(), c.expected.value_or(DesktopSettings{}));

    EXPECT_EQ(SettingsFolder::read(path), c.file);
    // For "[]" the copy must read "[]"; for "{}" it must still read "an older copy".
    EXPECT_EQ(SettingsFolder::read(path + u".damaged"_qs), c.expected ? QByteArray("an older copy") : c.file);
    EXPECT_EQ(folder.entries(), (QStringList{u"desktop.json"_qs, u"desktop.json.damaged"_qs}));
}

const DesktopSettings defaults;

// A number for the theme is the value of the enumeration, not the position in the settings window:
// 2 is Dark here, while Dark has index 1 there. Whole numbers outside the named members are kept
// as they are, so "7" in quotes gives ThemeChoice(7) and -1 gives ThemeChoice(-1), but 2.0 makes
// the whole file malformed. A null is accepted for the two texts and refused for the theme and
// diagnostics. Unknown keys, wrongly capitalised ones among them, are passed over without making
// the file malformed.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsReadTest,
    ::testing::Values(
        ReadCase{"NullDocument", " null ", defaults},
        ReadCase{"EmptyObject", "{}", defaults},
        ReadCase{"AllMembers",
                 R"({"tenantId":"contoso","rulesFile":"/r.json","useAzureCli":true,"theme":"Light","diagnostics":true})",
                 DesktopSettings{u"contoso"_qs, u"/r.json"_qs, true, ThemeChoice::Light, true}},
        ReadCase{"NullTexts", R"({"tenantId":null,"rulesFile":null})", defaults},
        ReadCase{"AnyEscaping", R"({"tenantId":"\u0041\/b\"\u00e9\ud83d\ude00"})",
                 DesktopSettings{u"A/b\"\u00e9\U0001F600"_qs, std::nullopt, false, ThemeChoice::System, false}},
        // The file is read as text first: bytes that are not UTF-8 become U+FFFD, as in any other text file.
        ReadCase{"InvalidUtf8InText", "{\"tenantId\":\"a\xff\"}",
                 DesktopSettings{u"a\ufffd"_qs, std::nullopt, false, ThemeChoice::System, false}},
        ReadCase{"ThemeAsNumber", R"({"theme":2})", withTheme(ThemeChoice::Dark)},
        ReadCase{"ThemeNameAnyCaseWithBlanks", R"({"theme":" dark "})", withTheme(ThemeChoice::Dark)},
        ReadCase{"ThemeNumberInText", R"({"theme":"7"})", withTheme(ThemeChoice(7))},
        ReadCase{"ThemeNegativeNumber", R"({"theme":-1})", withTheme(ThemeChoice(-1))},
        ReadCase{"CapitalisedKeyIgnored", R"({"TenantId":"contoso","Theme":"Dark"})", defaults},
        ReadCase{"UnknownKeysOfAnyKindIgnored", R"({"width":[1,{"a":null}],"useAzureCli":true,"x":{}})",
                 DesktopSettings{std::nullopt, std::nullopt, true, ThemeChoice::System, false}},
        ReadCase{"LaterDuplicateWins", R"({"theme":"Dark","theme":"Light"})", withTheme(ThemeChoice::Light)},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"diagnostics\":true}",
                 DesktopSettings{std::nullopt, std::nullopt, false, ThemeChoice::System, true}},
        ReadCase{"EmptyFile", "", std::nullopt},
        ReadCase{"OnlyBlanks", " \n", std::nullopt},
        ReadCase{"ThemeNameNoMember", R"({"theme":"Purple"})", std::nullopt},
        ReadCase{"ThemeEmptyText", R"({"theme":""})", std::nullopt},
        ReadCase{"ThemeNull", R"({"theme":null})", std::nullopt},
        ReadCase{"ThemeFraction", R"({"theme":2.0})", std::nullopt},
        ReadCase{"NumberForUseAzureCli", R"({"useAzureCli":1})", std::nullopt},
        ReadCase{"NullForDiagnostics", R"({"diagnostics":null})", std::nullopt},
        ReadCase{"NumberForTenantId", R"({"tenantId":5})", std::nullopt},
        ReadCase{"Comment", "{\n  // the tenant\n  \"tenantId\": \"contoso\"\n}", std::nullopt},
        ReadCase{"TrailingComma", R"({"tenantId":"contoso",})", std::nullopt},
        ReadCase{"ArrayDocument", "[]", std::nullopt},
        ReadCase{"Truncated", R"({"tenantId":"con)", std::nullopt}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

class SettingsStoreTest : public ::testing::Test {
protected:
    QString path() const { return folder.path(u"desktop.json"_qs); }

    SettingsFolder folder;
};

TEST_F(SettingsStoreTest, NoFileGivesDefaultsAndCreatesNothing)
{
    const SettingsStore store(path());
    EXPECT_EQ(store.load(), DesktopSettings{});
    // Loading must not write a default file or a damaged copy when there was nothing to read.
    EXPECT_EQ(folder.entries(), QStringList{});
}

TEST_F(SettingsStoreTest, SavedSettingsAreWrittenExactlyAndLoadBack)
{
    SettingsStore store(path());
    store.save(DesktopSettings{});
    EXPECT_EQ(SettingsFolder::read(path()), defaultFile);

    // Each field differs from its default, so a field that save or load left out would show up in
    // the comparison.
    const DesktopSettings settings{u"contoso"_qs, u"/home/anna/rules.json"_qs, true, ThemeChoice::Dark, true};
    store.save(settings);
    EXPECT_EQ(store.current(), settings);
    // load reads the file again, so this checks what was written, where current only checks what
    // the store holds in memory.
    EXPECT_EQ(store.load(), settings);
    // Two saves leave one file: no temporary file stays behind, and the good file was not set
    // aside as damaged.
    EXPECT_EQ(folder.entries(), QStringList{u"desktop.json"_qs});
}

// The file's theme number reads as the member, and the next save writes the name and all five keys.
TEST_F(SettingsStoreTest, ThemeNumberIsSavedAgainAsName)
{
    SettingsFolder::put(path(), R"({"theme": 2})");
    const auto store = SettingsStore::open(path());
    ASSERT_EQ(store->current(), withTheme(ThemeChoice::Dark));
    store->save(store->current());
    EXPECT_EQ(SettingsFolder::read(path()), QByteArray(defaultFile).replace("\"System\"", "\"Dark\""));
}

TEST_F(SettingsStoreTest, SaveCreatesMissingFolders)
{
    // Two levels are missing, data and data/Quarlend, so creating just the last folder would not
    // be enough.
    const QString nested = folder.path(u"data/Quarlend/desktop.json"_qs);
    SettingsStore store(nested);
    store.save(withTheme(ThemeChoice::Light));
    // A second store on the same path has nothing in memory from the first, so the theme can only
    // come from the file.
    EXPECT_EQ(SettingsStore(nested).load(), withTheme(ThemeChoice::Light));
}

// No comparison with the current settings: the file is rewritten and every observer runs, in the order they
// subscribed, seeing the new settings.
TEST_F(SettingsStoreTest, SavingEqualSettingsStillWritesAndTellsEveryObserverInOrder)
{
    SettingsStore store(path());
    store.save(withTheme(ThemeChoice::Dark));
    // The store still holds Dark in memory, so this text would survive if save skipped the write
    // for equal settings.
    SettingsFolder::put(path(), "changed behind the store's back");

    std::vector<std::pair<int, DesktopSettings>> calls;
    for (int observer = 1; observer <= 3; ++observer) {
        // The observer's number is captured by value because the loop variable is gone by the time
        // the signal comes. Reading current inside the slot proves that the store takes over the
        // new settings before it emits changed.
        QObject::connect(&store, &SettingsStore::changed, &store,
                         [&, observer] { calls.emplace_back(observer, store.current()); });
    }
    store.save(withTheme(ThemeChoice::Dark));

    EXPECT_EQ(SettingsFolder::read(path()), QByteArray(defaultFile).replace("\"System\"", "\"Dark\""));
    const DesktopSettings dark = withTheme(ThemeChoice::Dark);
    EXPECT_EQ(calls, (std::vector<std::pair<int, DesktopSettings>>{{1, dark}, {2, dark}, {3, dark}}));
}

// One obstacle for a save. Each row fills in one of the two texts and leaves the other empty,
// which skips the step that would create that obstacle.
struct SaveFailure {
    const char* name;
    const char* folderPart; // made as a plain file, so the store's folder cannot be created
    const char* fileName;   // made as a folder, so nothing can be renamed onto it
};

void PrintTo(const SaveFailure& failure, std::ostream* os)
{
    *os << failure.name;
}

class SettingsSaveFailureTest : public ::testing::TestWithParam<SaveFailure> {};

TEST_P(SettingsSaveFailureTest, FailedSaveChangesNothingAndTellsNobody)
{
    const SaveFailure& failure = GetParam();
    SettingsFolder folder;
    QString path = folder.path(u"desktop.json"_qs);
    // With "data" the path becomes data/desktop.json below a plain file, so the folder the store
    // needs can neither be used nor created.
    if (*failure.folderPart) {
        SettingsFolder::put(folder.path(QString::fromUtf8(failure.folderPart)), "a file");
        path = folder.path(QString::fromUtf8(failure.folderPart) + u"/desktop.json"_qs);
    }
    // The folder inside keeps desktop.json from being empty, so it could not be removed as an
    // empty folder to make way for the file either.
    if (*failure.fileName) {
        ASSERT_TRUE(QDir().mkpath(folder.path(QString::fromUtf8(failure.fileName) + u"/inside"_qs)));
    }
    // Taken after the obstacles are made and before the save, so the comparison at the end finds a
    // temporary file that a failed save left behind.
    const QStringList before = folder.entries();

    SettingsStore store(path);
    int changed = 0;
    QObject::connect(&store, &SettingsStore::changed, [&] { ++changed; });
    EXPECT_THROW(store.save(withTheme(ThemeChoice::Dark)), platform::IoError);

    // The store was never loaded and so began with the defaults; Dark here would mean that the
    // settings were taken over before the write had worked.
    EXPECT_EQ(store.current(), DesktopSettings{});
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(folder.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Failures, SettingsSaveFailureTest,
                         ::testing::Values(SaveFailure{"FolderIsAFile", "data", ""},
                                           SaveFailure{"FileIsAFolder", "", "desktop.json"}),
                         [](const ::testing::TestParamInfo<SaveFailure>& info) { return std::string(info.param.name); });

// A read that fails with EIO, whoever runs the test: the process's memory at address 0 is never mapped.
TEST_F(SettingsStoreTest, UnreadableFileFailsLoadAndOpenStartsWithDefaults)
{
    // The first argument is the target and the second the link, so desktop.json becomes a link
    // that opens but cannot be read from its start.
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_qs, path()));

    try {
        SettingsStore(path()).load();
        FAIL() << "a file that cannot be read must fail the load";
    } catch (const platform::IoError& e) {
        // The start of the message is fixed and names the path; the reason after the colon is left
        // open.
        EXPECT_TRUE(e.message().startsWith(u"Could not read the file '"_qs + path() + u"': "_qs))
            << e.message().toStdString();
    }

    // The same failure does not leave open as an exception: the store is returned with the
    // defaults, and problem carries the kind and the message.
    const auto store = SettingsStore::open(path());
    EXPECT_EQ(store->current(), DesktopSettings{});
    ASSERT_TRUE(store->problem().has_value());
    EXPECT_EQ(store->problem()->kind, platform::StoreProblem::Kind::Unreadable);
    EXPECT_TRUE(store->problem()->detail.startsWith(u"Could not read the file '"_qs)) << store->problem()->detail.toStdString();
    // Unlike a malformed file, an unreadable one gets no copy beside it.
    EXPECT_EQ(folder.entries(), QStringList{u"desktop.json"_qs});
}

TEST_F(SettingsStoreTest, FileWithoutReadPermissionFailsAsAccessDenied)
{
    // Permission bits do not stop root from reading, so under root the load would succeed and the
    // test would fail for no good reason.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    SettingsFolder::put(path(), "{}");
    // The file keeps only its write bit: it exists and could be written, so reading is the one
    // thing denied.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::WriteOwner));
    EXPECT_THROW(SettingsStore(path()).load(), platform::AccessDeniedError);
    EXPECT_TRUE(SettingsStore::open(path())->problem().has_value());
}

// A file that could not be read may hold settings the person made, which the store does not have: every save
// is refused, the file is never written over, and nobody is told of a change.
TEST_F(SettingsStoreTest, SaveAfterAReadFailureIsRefused)
{
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_qs, path()));
    const auto store = SettingsStore::open(path());
    int changed = 0;
    QObject::connect(store.get(), &SettingsStore::changed, [&] { ++changed; });

    try {
        store->save(withTheme(ThemeChoice::Dark));
        ADD_FAILURE() << "the save was made";
    } catch (const platform::IoError& e) {
        // The whole message is compared, as it tells the person that the refusal lasts until the
        // program is started again.
        EXPECT_EQ(e.message(), u"The settings could not be read. No change is saved until the file can be read and "
                               u"Quarlend is started again."_qs);
    }
    EXPECT_EQ(store->current(), DesktopSettings{});
    EXPECT_EQ(changed, 0);
    // A save that renamed a new file onto the path would have replaced the link with a plain file,
    // so a link still standing there shows that nothing was written over.
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(folder.entries(), QStringList{u"desktop.json"_qs});
}

// A file that is no settings file is not dropped without a word: the store tells where its copy went.
TEST_F(SettingsStoreTest, DamagedFileIsReportedWithItsCopy)
{
    // The text breaks off after the colon, so it can be read as a file but not parsed as JSON.
    SettingsFolder::put(path(), "{\"theme\": ");
    const auto damaged = SettingsStore::open(path());
    EXPECT_EQ(damaged->problem(),
              (platform::StoreProblem{platform::StoreProblem::Kind::DamagedSetAside, path() + u".damaged"_qs}));
    EXPECT_EQ(SettingsFolder::read(path() + u".damaged"_qs), QByteArray("{\"theme\": "));

    SettingsFolder::put(path(), "{}");
    // The damaged copy from before still lies in the folder, yet nothing is reported: problem
    // speaks of the file this store has just read, not of older copies.
    EXPECT_EQ(SettingsStore::open(path())->problem(), std::nullopt);
}

TEST_F(SettingsStoreTest, OpenLoadsTheFile)
{
    // The three keys left out keep their defaults, so a file need not name every setting.
    SettingsFolder::put(path(), R"({"tenantId": "contoso", "useAzureCli": true})");
    const auto store = SettingsStore::open(path());
    EXPECT_EQ(store->path(), path());
    EXPECT_EQ(store->current(), (DesktopSettings{u"contoso"_qs, std::nullopt, true, ThemeChoice::System, false}));
    EXPECT_EQ(store->problem(), std::nullopt);
}

// Only a file is read: a folder at the path is no settings file, and the first save then reports the problem.
TEST_F(SettingsStoreTest, FolderAtThePathCountsAsNoFile)
{
    ASSERT_TRUE(QDir().mkpath(path()));
    const auto store = SettingsStore::open(path());
    EXPECT_EQ(store->current(), DesktopSettings{});
    EXPECT_EQ(store->problem(), std::nullopt);
    EXPECT_THROW(store->save(DesktopSettings{}), platform::IoError);
}

} // namespace
} // namespace quarlend::desktop
