// A script in the run view's highlighting: every kind of piece, and comments and strings over several lines.
#include "style_gallery.h"

#include "app/views/run_view_look.h"
#include "app/views/sql_highlighter.h"

#include <QPlainTextEdit>

namespace quarlend::desktop::gallery {

QUARLEND_GALLERY_SAMPLE(highlightedScript)
{
    auto* edit = new QPlainTextEdit;
    edit->setFont(app::RunViewLook::monospaceFont());
    edit->setReadOnly(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    new app::SqlHighlighter(edit);
    // Read from a file saved on Windows: every line ends in a carriage return and a line feed.
    edit->setPlainText(QStringLiteral(
        "/* Close the orders of March\r\n"
        "   on every database of the list. */\r\n"
        "SET NOCOUNT ON;\r\n"
        "DECLARE @closed int = 0;\r\n"
        "\r\n"
        "UPDATE dbo.[Order Lines]\r\n"
        "SET state = N'closed', note = 'it''s done\r\n"
        "on ' + CONVERT(varchar(10), GETDATE(), 120)\r\n"
        "WHERE placed < '2024-04-01' AND total >= 12.50 -- not the open ones\r\n"
        "  AND id IN (SELECT id FROM #late ORDER BY id);\r\n"
        "SET @closed = @@ROWCOUNT;\r\n"
        "GO\r\n"));
    // The gallery shrinks a sample to its size hint, which for a text box is far too small for a script.
    edit->setMinimumSize(640, 250);
    return edit;
}

} // namespace quarlend::desktop::gallery
