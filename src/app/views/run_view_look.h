#pragma once

#include "desktop/styles/quarlend_styles.h"

#include <QColor>
#include <QFont>

namespace quarlend::app {

// The run view's own colours, on top of the shared theme colours.
enum class RunViewColour { SqlKeyword, SqlString, SqlComment, SqlName, SqlNumber, LineError };

class RunViewLook {
public:
    RunViewLook() = delete;

    // As stored: the error line keeps its alpha, drawn over the script's background.
    static QColor colour(RunViewColour key, desktop::Theme theme);
    // Line numbers, script lines and message texts: the first installed of Cascadia Mono, Consolas, Menlo and
    // DejaVu Sans Mono, at 12 pixels, drawn as written (below).
    static QFont monospaceFont();
    // The font that draws values as they are, each character as itself: none of the font's contextual forms (the
    // interface font turns the x between the digits of 0x01 into a multiplication sign) and no ligatures. Scripts
    // that need shaping to be read at all are shaped still.
    static QFont asWritten(QFont font);
};

} // namespace quarlend::app
