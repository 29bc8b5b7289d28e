/*
 * Looks up the run view's colours in a table fixed at compile time, the key giving the row and the
 * theme the column, and prepares fonts that draw text unshaped.
 */
#include "app/views/run_view_look.h"

#include <QRgb>

#include <array>

namespace quarlend::app {

namespace {

struct ColourEntry {
    RunViewColour key;
    QRgb light;
    QRgb dark;
};

// #AARRGGBB, one row per key, in the order of RunViewColour.
constexpr std::array<ColourEntry, 6> colourTable{{
    {RunViewColour::SqlKeyword, 0xFF0000FF, 0xFF569CD6},
    {RunViewColour::SqlString, 0xFFA31515, 0xFFCE9178},
    {RunViewColour::SqlComment, 0xFF008000, 0xFF6A9955},
    {RunViewColour::SqlName, 0xFF001080, 0xFF9CDCFE},
    {RunViewColour::SqlNumber, 0xFF098658, 0xFFB5CEA8},
    {RunViewColour::LineError, 0x33E5534B, 0x40E5534B},
}};

constexpr bool tableInKeyOrder()
{
    for (std::size_t i = 0; i < colourTable.size(); ++i) {
        if (static_cast<std::size_t>(colourTable[i].key) != i)
            return false;
    }
    return true;
}
// The position of a row stands in for a search in colour(), so a misplaced row has to stop the
// build. The size test, 5 + 1 = 6 rows, relies on LineError staying the last enumerator.
static_assert(tableInKeyOrder() && colourTable.size() == static_cast<std::size_t>(RunViewColour::LineError) + 1);

} // namespace

QColor RunViewLook::colour(RunViewColour key, desktop::Theme theme)
{
    const ColourEntry& entry = colourTable[static_cast<std::size_t>(key)];
    // fromRgba keeps the alpha, 0x33 or 51 of 255 for the light error line; QColor's plain QRgb
    // constructor would make it opaque.
    return QColor::fromRgba(theme == desktop::Theme::Light ? entry.light : entry.dark);
}

QFont RunViewLook::monospaceFont()
{
    return asWritten(desktop::QuarlendStyles::monospaceFont());
}

QFont RunViewLook::asWritten(QFont font)
{
    // Qt 6.4 cannot turn single font features off; without shaping none of them applies.
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    return font;
}

} // namespace quarlend::app
