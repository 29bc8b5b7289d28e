/*
 * Builds the small parts of dialogs: labels, buttons, rows and access keys. The muted and wrapped
 * labels both pass through nameLabel(), which sets format, text, font and classes in one order;
 * headingLabel() sets its own font directly.
 */
#include "desktop/widgets/dialog_layout.h"

#include "desktop/styles/quarlend_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

namespace quarlend::desktop {

QLabel* headingLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel* mutedLabel(const QString& text, QWidget* parent)
{
    return wrappedLabel(QString(), text, {QStringLiteral("muted")}, parent);
}

void nameLabel(QLabel* label, const QString& name, const QString& text, const QStringList& classes, int pixelSize)
{
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (pixelSize > 0) {
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        label->setFont(font);
    }
    if (!classes.isEmpty())
        QuarlendStyles::setClasses(label, classes);
}

QLabel* wrappedLabel(const QString& name, const QString& text, const QStringList& classes, QWidget* parent,
                     int pixelSize)
{
    QLabel* label = namedLabel(name, text, classes, parent, pixelSize);
    label->setWordWrap(true);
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
    // The row has no parent yet: the caller must add it to a layout or set it on a widget, which
    // then takes it over along with both widgets.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(widget, 1);
    row->addWidget(button);
    return row;
}

void addAccessKey(QWidget* field, char16_t letter)
{
    // Qt's key codes for Latin letters are those of the capitals, so 'n' is raised to 'N' (0x4E),
    // which is Qt::Key_N. The field owns the shortcut, which goes with it.
    auto* key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(QChar(letter).toUpper().unicode())), field);
    QObject::connect(key, &QShortcut::activated, field, [field] { field->setFocus(Qt::ShortcutFocusReason); });
}

} // namespace quarlend::desktop
