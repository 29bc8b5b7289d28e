#include "platform/text_file.h"

#include "platform/errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace
} // namespace quarlend::platform
