/*
 * Checks that a script in an editor is drawn in the colours its tokens call for, by reading the
 * format ranges in each block's layout and mapping each colour back to a token kind. One test
 * holds those kinds, character by character, against the lines SqlTokens cuts from the whole text,
 * so the block-by-block way and the whole-text way must agree. The other checks the colours under
 * each theme while one editor stays open. The theme belongs to the application, so the fixture
 * sets it to light before and after a test.
 */
#include "app/views/sql_highlighter.h"
#include "app/views/run_view_look.h"

#include "../common/qt_print.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace quarlend::app {
namespace {

using desktop::QuarlendStyles;
using desktop::Theme;
using K = SqlTokenKind;

// Plain is left out because it has no colour to look for: a range that matches none of these
// counts as plain.
constexpr K coloured[] = {K::Keyword, K::String, K::Comment, K::Name, K::Number};

// The kind whose colour the character is drawn in, as the block's layout holds the highlighter's formats.
QList<K> drawnKinds(const QTextBlock& block, Theme theme)
{
    QList<K> kinds(block.text().size(), K::Plain);
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        K kind = K::Plain;
        // The loop doesn't stop at a match, so the mapping is clear only while these five kinds
        // have different colours within one theme.
        for (K k : coloured) {
            if (range.format.foreground().color() == SqlHighlighter::colour(k, theme))
                kind = k;
        }
        for (int i = range.start; i < range.start + range.length; ++i)
            kinds[i] = kind;
    }
    return kinds;
}

// A line as the kind of each of its characters.
QList<K> lineKinds(const SqlLine& line)
{
    QList<K> kinds;
    for (const SqlPiece& piece : line.pieces)
        kinds += QList<K>(piece.text.size(), piece.kind);
    return kinds;
}

// Writes the enum's number for each character, so a failed comparison prints two strings whose
// first difference marks the character that is drawn wrongly.
QString kindsText(const QList<K>& kinds)
{
    QString text;
    for (K k : kinds)
        text += QString::number(int(k));
    return text;
}

class SqlHighlighterTest : public ::testing::Test {
protected:
    void SetUp() override { QuarlendStyles::apply(*qApp, Theme::Light); }
    void TearDown() override { QuarlendStyles::apply(*qApp, Theme::Light); }

    static QPlainTextEdit* editor(const QString& text)
    {
        auto* edit = new QPlainTextEdit;
        edit->setReadOnly(true);
        new SqlHighlighter(edit);
        edit->setPlainText(text);
        return edit;
    }
};

// Block by block, with what earlier lines left open carried in the block state, the script is coloured as
// the whole text cuts into lines.
TEST_F(SqlHighlighterTest, ColoursEachBlockAsTheWholeTextsLine)
{
    const QStringList texts{
        u"SELECT name, [order] FROM dbo.t -- all\nWHERE id = 42 AND n = N'x'\nGO"_qs,
        u"/* a\n\n b */ SELECT 1\r\nGO"_qs,
        u"/*/\n*/ x /*/ y\n/ z */ 1"_qs,
        u"x = 'it''s\r\n''still'' in\n' + 'b"_qs,
        u"[a\n]]b\n] c [d"_qs,
        u"SELECT '\n\n--not a comment\n' AS x"_qs,
        u"-- line\n/* block */ 'a' [b] 1\n@@ROWCOUNT"_qs,
    };
    for (const QString& text : texts) {
        const std::unique_ptr<QPlainTextEdit> edit(editor(text));
        const QList<SqlLine> lines = SqlTokens::lines(text);
        // Stops the test on a mismatch, because the loop below uses the block number as an index
        // into lines.
        ASSERT_EQ(edit->document()->blockCount(), lines.size()) << text.toStdString();
        int number = 0;
        for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next(), ++number) {
            QList<K> drawn = drawnKinds(block, Theme::Light);
            // A carriage return before the line feed is no part of the display line.
            if (block.text().endsWith(u'\r'))
                drawn.removeLast();
            EXPECT_EQ(kindsText(drawn), kindsText(lineKinds(lines[number])))
                << "line " << number + 1 << " of " << text.toStdString();
        }
    }
}

// Each kind in the colour of the theme in force, and an applied theme recolours the script at once.
TEST_F(SqlHighlighterTest, DrawsTheKindsInTheColoursOfTheAppliedTheme)
{
    const std::unique_ptr<QPlainTextEdit> edit(editor(u"SELECT 'a' -- c\n[n] 12"_qs));
    const auto colourAt = [&](int blockNumber, int position) -> QColor {
        const QTextBlock block = edit->document()->findBlockByNumber(blockNumber);
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            if (position >= range.start && position < range.start + range.length)
                return range.format.foreground().color();
        }
        // An invalid colour stands for a character that no format covers.
        return {};
    };
    const struct {
        int block;
        int position;
        RunViewColour colour;
    } places[] = {{0, 0, RunViewColour::SqlKeyword}, {0, 7, RunViewColour::SqlString},
                  {0, 11, RunViewColour::SqlComment}, {1, 0, RunViewColour::SqlName},
                  {1, 4, RunViewColour::SqlNumber}};
    // Light comes again after dark, so the same editor must also change back.
    for (Theme theme : {Theme::Light, Theme::Dark, Theme::Light}) {
        QuarlendStyles::apply(*qApp, theme);
        for (const auto& place : places) {
            EXPECT_EQ(colourAt(place.block, place.position), RunViewLook::colour(place.colour, theme))
                << "block " << place.block << " at " << place.position << " in the "
                << (theme == Theme::Light ? "light" : "dark") << " theme";
        }
        EXPECT_FALSE(colourAt(0, 6).isValid()) << "the blank after SELECT keeps the text colour";
    }
    // The loop above compares two look-ups, which would agree on a wrong colour too, so one kind
    // is pinned to literal values in each theme.
    EXPECT_EQ(RunViewLook::colour(RunViewColour::SqlKeyword, Theme::Light), QColor(0x00, 0x00, 0xFF));
    EXPECT_EQ(RunViewLook::colour(RunViewColour::SqlKeyword, Theme::Dark), QColor(0x56, 0x9C, 0xD6));
}

} // namespace
} // namespace quarlend::app
