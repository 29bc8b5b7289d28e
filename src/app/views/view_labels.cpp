/*
 * Builds a word-wrapping label that the given parent owns.
 */
#include "app/views/view_labels.h"

#include "desktop/quarlend_styles.h"

#include <QLabel>

namespace quarlend::app {

QLabel* wrappedLabel(const QString& name, const QString& text, const QString& styleClass, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Keeps Qt from reading text that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    desktop::QuarlendStyles::setClasses(label, {styleClass});
    return label;
}

} // namespace quarlend::app
