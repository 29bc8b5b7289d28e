// What a person reads in a tooltip, for tests of texts from outside the tool.
#pragma once

#include <QString>
#include <QTextDocument>

namespace quarlend::desktop::testing {

// Qt draws a tooltip it takes for markup as rich text: its tags become headings, pictures and links.
inline QString readAs(const QString& tip)
{
    QString read = tip;
    if (Qt::mightBeRichText(tip)) {
        QTextDocument document;
        document.setHtml(tip);
        read = document.toPlainText();
    }
    // A zero-width space is not seen.
    return read.remove(QChar(0x200B));
}

} // namespace quarlend::desktop::testing
