#include "platform/text_file.h"

#include "platform/errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <unistd.h>

namespace quarlend::platform {
namespace {

struct BytesCase {
    const char* name;
    QByteArray written;
    QByteArray read; // what readUtf8File gives
};

class Utf8FileTest : public ::testing::TestWithParam<BytesCase> {};

QString writeFile(const QTemporaryDir& folder, const QByteArray& bytes)
{
    const QString path = folder.filePath(QStringLiteral("file.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST_P(Utf8FileTest, GivesTheBytesOfTheTextThatReadTextFileGives)
{
    QTemporaryDir folder;
    const QString path = writeFile(folder, GetParam().written);
    const QByteArray read = readUtf8File(path);
    EXPECT_EQ(read, GetParam().read);
    EXPECT_EQ(read, readTextFile(path).toUtf8());
}

INSTANTIATE_TEST_SUITE_P(
    Files, Utf8FileTest,
    ::testing::Values(
        BytesCase{"Empty", QByteArray(), QByteArray()},
        BytesCase{"Ascii", "{\"a\": 1}", "{\"a\": 1}"},
        BytesCase{"ByteOrderMarkDropped", "\xEF\xBB\xBF{}", "{}"},
        BytesCase{"TwoMarksDropped", "\xEF\xBB\xBF\xEF\xBB\xBFx", "x"},
        BytesCase{"NonAsciiKept", "\"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\"", "\"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\""},
        BytesCase{"NulKept", QByteArray("a\0b", 3), QByteArray("a\0b", 3)},
        BytesCase{"LoneByteReplaced", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        BytesCase{"Latin1Replaced", "caf\xE9", "caf\xEF\xBF\xBD"},
        BytesCase{"TruncatedSequenceReplaced", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        BytesCase{"EncodedSurrogateReplaced", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        BytesCase{"OverlongReplaced", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

TEST(Utf8FileErrorTest, AMissingFileIsAnIoErrorNamingIt)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("missing.json"));
    try {
        readUtf8File(path);
        FAIL() << "no error";
    } catch (const IoError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Could not read the file '") + path + u'\''));
    }
}

enum class Failure { AccessDenied, Io };

struct ReadFailureCase {
    const char* name;
    // Puts the unreadable file at the path; false when this user cannot be kept from reading it.
    bool (*make)(const QString& path);
    Failure failure;
    const char* reason;
};

void PrintTo(const ReadFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadFailureTest : public ::testing::TestWithParam<ReadFailureCase> {};

// Every reader tells a missing permission from any other failure, whichever way the file is read.
TEST_P(ReadFailureTest, IsClassifiedByTheSystemsOwnError)
{
    const ReadFailureCase& c = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("file.json"));
    if (!c.make(path))
        GTEST_SKIP() << "root reads every file";
    const QString message = QStringLiteral("Could not read the file '%1': %2.").arg(path, QString::fromUtf8(c.reason));
    const std::vector<std::function<void()>> readers{[&] { readFile(path); }, [&] { readTextFile(path); },
                                                     [&] { readUtf8File(path); }};
    for (const auto& read : readers) {
        try {
            read();
            ADD_FAILURE() << "no error";
        } catch (const AccessDeniedError& error) {
            EXPECT_EQ(c.failure, Failure::AccessDenied) << error.message().toStdString();
            EXPECT_EQ(error.message(), message);
        } catch (const IoError& error) {
            EXPECT_EQ(c.failure, Failure::Io) << error.message().toStdString();
            EXPECT_EQ(error.message(), message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadFailureTest,
    ::testing::Values(ReadFailureCase{"Missing", [](const QString&) { return true; }, Failure::Io,
                                      "No such file or directory"},
                      ReadFailureCase{"NoReadPermission",
                                      [](const QString& path) {
                                          QFile file(path);
                                          return ::geteuid() != 0 && file.open(QIODevice::WriteOnly) &&
                                                 file.setPermissions(QFileDevice::WriteOwner);
                                      },
                                      Failure::AccessDenied, "Permission denied"},
                      // The process's memory at address 0 is never mapped: EIO, whoever runs the test.
                      ReadFailureCase{"InputOutputError",
                                      [](const QString& path) { return QFile::link(u"/proc/self/mem"_qs, path); },
                                      Failure::Io, "Input/output error"}),
    [](const ::testing::TestParamInfo<ReadFailureCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quarlend::platform
