#include "desktop/widgets/wrapping_text.h"

#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <ostream>

namespace quarlend::desktop {
namespace {

const QString oneLine = QStringLiteral("SELECT name FROM sys.databases;");
const QString paragraph = QStringLiteral(
    "The query filters on the order date first and joins the customers on their key, so an index on the date "
    "keeps it fast on every database of the list.");

// The height a text that was never asked before gives at that width.
int freshHeight(const QString& text, int width)
{
    WrappingText fresh;
    fresh.setPlainText(text);
    return fresh.heightForWidth(width);
}

struct Asking {
    const char* name;
    QString text;
    QList<int> widths;   // asked in this order
    int layoutsExpected; // times the text is laid out for them

    friend void PrintTo(const Asking& asking, std::ostream* out) { *out << asking.name; }
};

class WrappingTextAskedTest : public ::testing::TestWithParam<Asking> {};

// A layout asks its texts at its own preferred width, which grows by a pixel at a time while an answer streams:
// a text that already lay unwrapped at a narrower width is not laid out again, and every height is the one the
// text has at that width.
TEST_P(WrappingTextAskedTest, LaysOutOnlyAtWidthsThatCanChangeItsLines)
{
    const Asking& asking = GetParam();
    WrappingText text;
    text.setPlainText(asking.text);
    QSignalSpy layouts(text.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged);

    for (int width : asking.widths)
        EXPECT_EQ(text.heightForWidth(width), freshHeight(asking.text, width)) << "at " << width;
    EXPECT_EQ(layouts.count(), asking.layoutsExpected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrappingTextAskedTest,
                         ::testing::Values(Asking{"OneLineWider", oneLine, {600, 601, 602, 900}, 1},
                                           Asking{"WrappedThenUnwrapped", paragraph, {120, 160, 3000, 3001, 3500}, 3},
                                           Asking{"NarrowerAgainWraps", paragraph, {3000, 120, 3001}, 2},
                                           Asking{"AskedAgainAtAKnownWidth", paragraph, {120, 3000, 120, 3000}, 2}),
                         [](const ::testing::TestParamInfo<Asking>& info) { return info.param.name; });

// A change of the text forgets what the old one needed: the longer text wraps where the shorter did not.
TEST(WrappingTextTest, AChangedTextIsMeasuredAgain)
{
    WrappingText text;
    text.setPlainText(oneLine);
    const int oneLineHeight = text.heightForWidth(400);
    ASSERT_EQ(text.heightForWidth(401), oneLineHeight);

    text.setPlainText(paragraph);
    EXPECT_EQ(text.heightForWidth(401), freshHeight(paragraph, 401));
    EXPECT_GT(text.heightForWidth(401), oneLineHeight);
}

// A text longer than a panel shows at once is laid out only at the width it shows at: the other widths a layout
// asks about in each frame while an answer streams get the height it has there, and cost no layout of the whole.
TEST(WrappingTextTest, ALongTextIsLaidOutOnlyAtTheWidthItShowsAt)
{
    WrappingText text;
    text.setPlainText(QStringList(30, paragraph).join(u'\n'));
    const int height = text.heightForWidth(300);
    QSignalSpy layouts(text.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged);

    for (int width : {301, 700, 1343})
        EXPECT_EQ(text.heightForWidth(width), height) << "at " << width;
    EXPECT_EQ(layouts.count(), 0);
}

} // namespace
} // namespace quarlend::desktop
