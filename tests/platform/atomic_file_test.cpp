#include "platform/atomic_file.h"
#include "platform/errors.h"

#include "../common/qt_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarlend::platform;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }

    static QByteArray read(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    static void put(const QString& file, const QByteArray& content)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    static unsigned modeOf(const QString& file)
    {
        struct stat st {};
        ::stat(QFile::encodeName(file).constData(), &st);
        return st.st_mode & 07777;
    }

    // Every name in the folder, hidden ones included: a stray temporary file shows here.
    QStringList entries() const
    {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    }

    QTemporaryDir dir_;
};

// Restores the umask when the test ends.
struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

// Lets writes beyond the given size fail with EFBIG instead of ending the process.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    rlimit old {};
    void (*oldHandler)(int) = nullptr;
};

TEST_F(AtomicFileTest, ReplacesContentKeepsPermissionsAndLeavesNoOtherFile)
{
    put(path("a.txt"), "old content that is longer than the new one");
    ::chmod(QFile::encodeName(path("a.txt")).constData(), 0640);

    AtomicFile::replace(path("a.txt"), "new");

    EXPECT_EQ(read(path("a.txt")), QByteArray("new"));
    EXPECT_EQ(modeOf(path("a.txt")), 0640u);
    EXPECT_EQ(entries(), QStringList{u"a.txt"_qs});
}

TEST_F(AtomicFileTest, NewFileFollowsUmaskUnlessModeIsGiven)
{
    Umask mask(022);
    AtomicFile::replace(path("plain"), "x");
    EXPECT_EQ(modeOf(path("plain")), 0644u);

    AtomicFile::replace(path("private"), "x", 0600);
    EXPECT_EQ(modeOf(path("private")), 0600u);

    // A given mode also narrows an existing file and is not narrowed by the umask.
    Umask wide(077);
    AtomicFile::replace(path("plain"), "y", 0640);
    EXPECT_EQ(modeOf(path("plain")), 0640u);
}

// A link planted at a predictable name in a shared folder, such as /tmp, must not make a write land on the
// file it points to, nor create the missing file it names.
TEST_F(AtomicFileTest, SymbolicLinkIsReplacedAndWhatItPointsToIsLeftAlone)
{
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(u"victim"_qs);
    const QString missing = elsewhere.filePath(u"missing"_qs);
    put(victim, "precious");
    ::chmod(QFile::encodeName(victim).constData(), 0600);
    ASSERT_TRUE(QFile::link(victim, path("result-1.csv")));
    ASSERT_TRUE(QFile::link(missing, path("result-2.csv")));

    AtomicFile::replace(path("result-1.csv"), "new 1");
    AtomicFile::replace(path("result-2.csv"), "new 2", 0600);

    for (const QString& name : {u"result-1.csv"_qs, u"result-2.csv"_qs})
        EXPECT_FALSE(QFileInfo(path(name)).isSymLink()) << name.toStdString();
    EXPECT_EQ(read(path("result-1.csv")), QByteArray("new 1"));
    EXPECT_EQ(read(path("result-2.csv")), QByteArray("new 2"));
    EXPECT_EQ(read(victim), QByteArray("precious"));
    EXPECT_EQ(modeOf(victim), 0600u);
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(entries(), (QStringList{u"result-1.csv"_qs, u"result-2.csv"_qs}));
}

TEST_F(AtomicFileTest, FailedWriteLeavesOldFileWholeAndNoTemporaryFile)
{
    put(path("a.csv"), "old");
    {
        FileSizeLimit limit(1000);
        try {
            AtomicFile::replace(path("a.csv"), QByteArray(5000, 'x'));
            FAIL() << "a write past the size limit must fail";
        } catch (const IoError& e) {
            EXPECT_TRUE(e.message().startsWith(u"Could not write the file '"_qs + path("a.csv") + u"': "_qs))
                << e.message().toStdString();
        }
    }
    EXPECT_EQ(read(path("a.csv")), QByteArray("old"));
    EXPECT_EQ(entries(), QStringList{u"a.csv"_qs});
}

TEST_F(AtomicFileTest, MissingFolderFailsAsIoError)
{
    EXPECT_THROW(AtomicFile::replace(path("no/such/a.txt"), "x"), IoError);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(AtomicFileTest, FolderWithoutWritePermissionFailsAsAccessDenied)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not hold for root";
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"locked"_qs));
    ::chmod(QFile::encodeName(path("locked")).constData(), 0500);
    EXPECT_THROW(AtomicFile::replace(path("locked/a.txt"), "x"), AccessDeniedError);
    ::chmod(QFile::encodeName(path("locked")).constData(), 0700);
}

TEST_F(AtomicFileTest, LongestFileNameStillWorks)
{
    const QString name(255, u'n');
    AtomicFile::replace(path(name), "x");
    EXPECT_EQ(read(path(name)), QByteArray("x"));
    EXPECT_EQ(entries(), QStringList{name});
}

TEST_F(AtomicFileTest, CreateFoldersMakesMissingParentsAndAcceptsExistingOnes)
{
    AtomicFile::createFolders(path("a/b/../c/d"));
    EXPECT_TRUE(QFileInfo(path("a/c/d")).isDir());
    EXPECT_FALSE(QFileInfo(path("a/b")).exists());
    EXPECT_NO_THROW(AtomicFile::createFolders(path("a/c/d")));

    put(path("file"), "x");
    EXPECT_THROW(AtomicFile::createFolders(path("file/sub")), IoError);
}

// A store writes through the person's links: to where they lead as the system follows them, so that ".." in a
// link inside a linked folder means the folder the link really sits in.
TEST_F(AtomicFileTest, ThroughLinksFindsTheFileTheLinksLeadTo)
{
    ASSERT_TRUE(QDir().mkpath(path("deep/conf")));
    ASSERT_TRUE(QDir().mkpath(path("deep/real")));
    const auto link = [&](const char* target, const char* at) {
        return ::symlink(target, QFile::encodeName(path(QString::fromUtf8(at))).constData()) == 0;
    };
    ASSERT_TRUE(link("deep/conf", "conf"));
    ASSERT_TRUE(link("../real/hop.json", "deep/conf/store.json"));
    ASSERT_TRUE(link("file.json", "deep/real/hop.json"));

    const QString real = QFileInfo(dir_.path()).canonicalFilePath();
    EXPECT_EQ(AtomicFile::throughLinks(path("conf/store.json")), real + "/deep/real/file.json");
    EXPECT_EQ(AtomicFile::throughLinks(path("plain.json")), path("plain.json")) << "no link: the path as it is";

    ASSERT_TRUE(link("loop-b", "loop-a"));
    ASSERT_TRUE(link("loop-a", "loop-b"));
    try {
        AtomicFile::throughLinks(path("loop-a"));
        ADD_FAILURE() << "a loop of links was followed";
    } catch (const IoError& e) {
        EXPECT_EQ(e.message(), "Could not follow the link '" + path("loop-a") + "': Too many levels of symbolic links.");
    }
}

} // namespace
