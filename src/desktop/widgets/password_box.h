#pragma once

#include <QChar>

class QAction;
class QLineEdit;

namespace quarlend::desktop {

// Hides what is typed in the box, one mask character for each, in the tool's look. A style sheet's password
// character never reaches a box under the application's sheet, so the box gets a style of its own.
void hideTyping(QLineEdit* box, QChar mask);

// An eye at the end of the box that shows the typed text while it is checked, struck through then.
QAction* addRevealButton(QLineEdit* box);

} // namespace quarlend::desktop
