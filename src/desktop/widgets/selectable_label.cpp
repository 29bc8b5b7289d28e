#include "desktop/widgets/selectable_label.h"

namespace quarlend::desktop {

SelectableLabel::SelectableLabel(QWidget* parent) : SelectableLabel(QString(), parent) {}

SelectableLabel::SelectableLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // What users select and copy is outside text (server names, SQL messages, values): never markup.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
}

} // namespace quarlend::desktop
