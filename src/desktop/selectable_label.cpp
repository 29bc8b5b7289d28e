/*
 * A text label whose content can be selected with the mouse or the keyboard.
 */
#include "desktop/selectable_label.h"

namespace quarlend::desktop {

SelectableLabel::SelectableLabel(QWidget* parent) : SelectableLabel(QString(), parent) {}

SelectableLabel::SelectableLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // Replaces the default flags, so links in the text do not react to clicks.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
}

} // namespace quarlend::desktop
