#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace quarlend::desktop {

// The pieces the tool's dialogs are laid out with. Every text is plain: nothing in it becomes markup.

// A group's heading, semibold.
QLabel* headingLabel(const QString& text, QWidget* parent);
// A muted line that wraps.
QLabel* mutedLabel(const QString& text, QWidget* parent);
// Makes a new label one tests and styles find by its object name, with plain text, the pixel size given (0 keeps
// its size) and then the style classes: a font set after them is lost when the label is next polished.
void nameLabel(QLabel* label, const QString& name, const QString& text, const QStringList& classes,
               int pixelSize = 0);
// A new label named as nameLabel() names it.
template <typename Label = QLabel>
Label* namedLabel(const QString& name, const QString& text, const QStringList& classes, QWidget* parent,
                  int pixelSize = 0)
{
    auto* label = new Label(parent);
    nameLabel(label, name, text, classes, pixelSize);
    return label;
}
// A named label that wraps.
QLabel* wrappedLabel(const QString& name, const QString& text, const QStringList& classes, QWidget* parent,
                     int pixelSize = 0);
// A button tests and styles find by its object name.
QPushButton* namedButton(const QString& name, const QString& text, QWidget* parent);
// The widget takes the rest of the row, the button what it needs.
QHBoxLayout* rowWithButton(QWidget* widget, QPushButton* button);
// Alt and the letter put the focus in the field while it shows: the access key of a field without a label to
// carry it.
void addAccessKey(QWidget* field, char16_t letter);

} // namespace quarlend::desktop
