#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace quarlend::desktop {

// The pieces the tool's dialogs are laid out with. Every text is plain: nothing in it becomes markup.

// A group's heading, semibold.
QLabel* headingLabel(const QString& text, QWidget* parent);
// A muted line that wraps.
QLabel* mutedLabel(const QString& text, QWidget* parent);
// A button tests and styles find by its object name.
QPushButton* namedButton(const QString& name, const QString& text, QWidget* parent);
// The widget takes the rest of the row, the button what it needs.
QHBoxLayout* rowWithButton(QWidget* widget, QPushButton* button);

} // namespace quarlend::desktop
