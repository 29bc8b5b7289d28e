#include "desktop/settings/store_file.h"
#include "platform/errors.h"
#include "platform/store_reading.h"

#include "../../common/qt_print.h"
#include "../settings_files.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarlend::desktop {
namespace {

using testing::SettingsFolder;

// The names of the files created in a folder while it is watched: the temporary file of a write shows here
// even though it is gone when the write returns.
class CreatedFiles {
public:
    explicit CreatedFiles(const QString& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CREATE))
    {
    }
    ~CreatedFiles() { ::close(fd_); }
    CreatedFiles(const CreatedFiles&) = delete;
    CreatedFiles& operator=(const CreatedFiles&) = delete;

    bool isWatching() const { return fd_ >= 0 && watch_ >= 0; }

    // The names created since the last call, in order.
    QStringList take()
    {
        QStringList names;
        alignas(inotify_event) char buffer[16 * 1024];
        for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    names.append(QFile::decodeName(event->name));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_;
    int watch_;
};

class StoreFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder.path(name); }

    SettingsFolder folder;
};

TEST_F(StoreFileTest, WritesThroughAFreshlyNamedTemporaryFileAndLeavesOnlyTheTarget)
{
    SettingsFolder::put(path(u"desktop.json"_qs), "old content, longer than the new one");
    CreatedFiles created(folder.path({}));
    ASSERT_TRUE(created.isWatching());

    StoreFile::write(path(u"desktop.json"_qs), u"{ \"tenantId\": \"\u00e9\" }"_qs);
    StoreFile::write(path(u"desktop.json"_qs), u"{ \"tenantId\": \"\u00e8\" }"_qs);

    const QStringList temporary = created.take();
    const QRegularExpression name(u"^desktop\\.json\\.[0-9a-f]{32}\\.tmp$"_qs);
    ASSERT_EQ(temporary.size(), 2) << ::testing::PrintToString(temporary);
    for (const QString& one : temporary)
        EXPECT_TRUE(name.match(one).hasMatch()) << one.toStdString();
    EXPECT_NE(temporary[0], temporary[1]);
    // UTF-8 without a byte-order mark.
    EXPECT_EQ(SettingsFolder::read(path(u"desktop.json"_qs)), QByteArray("{ \"tenantId\": \"\xc3\xa8\" }"));
    EXPECT_EQ(folder.entries(), QStringList{u"desktop.json"_qs});
}

// The rename onto a folder fails after the temporary file was written: that file must not stay behind.
TEST_F(StoreFileTest, FailedWriteRemovesItsTemporaryFile)
{
    ASSERT_TRUE(QDir().mkpath(path(u"desktop.json/inside"_qs)));
    CreatedFiles created(folder.path({}));
    ASSERT_TRUE(created.isWatching());

    EXPECT_THROW(StoreFile::write(path(u"desktop.json"_qs), u"{}"_qs), platform::IoError);

    EXPECT_EQ(created.take().size(), 1);
    EXPECT_EQ(folder.entries(), QStringList{u"desktop.json"_qs});
    EXPECT_TRUE(QFileInfo(path(u"desktop.json"_qs)).isDir());
}

TEST_F(StoreFileTest, WriteCreatesTheFolderAndItsParents)
{
    const QString nested = path(u"a/b/c/lists.json"_qs);
    StoreFile::write(nested, u"[]"_qs);
    EXPECT_EQ(SettingsFolder::read(nested), QByteArray("[]"));
}

TEST_F(StoreFileTest, KeepDamagedCopiesBytesAndPermissionsReplacingAnOlderCopy)
{
    const QByteArray damaged("\xEF\xBB\xBF{ \"theme\": \"Purple\",\n\0 \xff", 27);
    SettingsFolder::put(path(u"desktop.json"_qs), damaged);
    ::chmod(QFile::encodeName(path(u"desktop.json"_qs)).constData(), 0640);
    SettingsFolder::put(path(u"desktop.json.damaged"_qs), "an older copy that is longer than the damaged file");

    platform::StoreReading::keepDamaged(path(u"desktop.json"_qs));

    EXPECT_EQ(SettingsFolder::read(path(u"desktop.json.damaged"_qs)), damaged);
    EXPECT_EQ(SettingsFolder::read(path(u"desktop.json"_qs)), damaged);
    EXPECT_EQ(QFile::permissions(path(u"desktop.json.damaged"_qs)),
              QFile::permissions(path(u"desktop.json"_qs)));
    EXPECT_EQ(folder.entries(), (QStringList{u"desktop.json"_qs, u"desktop.json.damaged"_qs}));
}

// A store that reads the same damaged file again (the assistant reads its settings each time it is shown) leaves
// the copy it made as it is: no second write, no second flush to the disk.
TEST_F(StoreFileTest, KeepDamagedWritesNoSecondCopyOfTheSameBytes)
{
    SettingsFolder::put(path(u"assistant.json"_qs), "{\"provider\": ");
    ASSERT_EQ(platform::StoreReading::keepDamaged(path(u"assistant.json"_qs)), std::nullopt);
    const QString copy = path(u"assistant.json.damaged"_qs);
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &first), 0);

    EXPECT_EQ(platform::StoreReading::keepDamaged(path(u"assistant.json"_qs)), std::nullopt);
    struct stat second {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino) << "the copy was written again";

    SettingsFolder::put(path(u"assistant.json"_qs), "{\"provider\": 5");
    EXPECT_EQ(platform::StoreReading::keepDamaged(path(u"assistant.json"_qs)), std::nullopt);
    EXPECT_EQ(SettingsFolder::read(copy), QByteArray("{\"provider\": 5")) << "other damaged bytes are kept";
}

enum class Source { Missing, Malformed, Unreadable };

struct KeepDamagedFailure {
    const char* name;
    Source source;
    bool copyIsAFolder;
};

class KeepDamagedFailureTest : public ::testing::TestWithParam<KeepDamagedFailure> {};

// Setting a bad file aside is a courtesy: when it cannot be done the load goes on with the defaults.
TEST_P(KeepDamagedFailureTest, CopyThatCannotBeMadeIsGivenUpSilently)
{
    const KeepDamagedFailure& failure = GetParam();
    SettingsFolder folder;
    const QString path = folder.path(u"desktop.json"_qs);
    if (failure.source == Source::Malformed)
        SettingsFolder::put(path, "{");
    // Reading fails with EIO, whoever runs the test: the process's memory at address 0 is never mapped.
    if (failure.source == Source::Unreadable) {
        ASSERT_TRUE(QFile::link(u"/proc/self/mem"_qs, path));
    }
    if (failure.copyIsAFolder) {
        ASSERT_TRUE(QDir().mkpath(path + u".damaged/inside"_qs));
    }
    const QStringList before = folder.entries();

    EXPECT_NO_THROW(platform::StoreReading::keepDamaged(path));

    EXPECT_EQ(folder.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Failures, KeepDamagedFailureTest,
                         ::testing::Values(KeepDamagedFailure{"NoFile", Source::Missing, false},
                                           KeepDamagedFailure{"UnreadableFile", Source::Unreadable, false},
                                           KeepDamagedFailure{"CopyIsAFolder", Source::Malformed, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quarlend::desktop
