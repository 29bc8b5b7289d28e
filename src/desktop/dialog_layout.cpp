/*
 * Small factories for labels, buttons and rows, so that dialogs look alike. Labels and buttons
 * belong to the parent passed in, while a row has no owner until the caller adds it to a layout or
 * sets it on a widget.
 */
#include "desktop/dialog_layout.h"

#include "desktop/quarlend_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quarlend::desktop {

QLabel* headingLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // A changed copy of the label's own font, so family and size stay as they were.
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel* mutedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QuarlendStyles::setClasses(label, {QStringLiteral("muted")});
    return label;
}

QPushButton* namedButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

QHBoxLayout* rowWithButton(QWidget* widget, QPushButton* button)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // Stretch 1 against the button's 0 gives the widget all the spare width.
    row->addWidget(widget, 1);
    row->addWidget(button);
    return row;
}

} // namespace quarlend::desktop
