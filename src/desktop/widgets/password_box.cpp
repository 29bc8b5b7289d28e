/*
 * Sets up a line edit that masks its text, and a button that reveals it. hideTyping gives the box
 * a style that answers the query for the mask character and passes other hints to RoundedStyle.
 * addRevealButton adds a checkable action whose toggles go to showRevealed, which keeps echo mode,
 * icon and tooltip in step.
 */
#include "desktop/widgets/password_box.h"

#include "desktop/styles/quarlend_styles.h"
#include "desktop/styles/rounded_style.h"

#include <QAction>
#include <QLineEdit>
#include <QPainterPath>

namespace quarlend::desktop {

namespace {

class MaskedStyle : public RoundedStyle {
public:
    explicit MaskedStyle(QChar mask)
        : mask_(mask)
    {
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return mask_.unicode();
        return RoundedStyle::styleHint(hint, option, widget, returned);
    }

private:
    QChar mask_;
};

QIcon eye(bool struck)
{
    QPainterPath path;
    // With the odd-even rule each nested outline flips the fill: the lens is solid, the circle of
    // radius 4 is cut out of it, and the circle of radius 2 is solid again as the pupil.
    path.setFillRule(Qt::OddEvenFill);
    path.moveTo(1, 12);
    path.quadTo(12, 0, 23, 12);
    path.quadTo(12, 24, 1, 12);
    path.addEllipse(QPointF(12, 12), 4, 4);
    path.addEllipse(QPointF(12, 12), 2, 2);
    if (struck) {
        QPainterPath bar;
        bar.moveTo(3, 4.5);
        bar.lineTo(4.5, 3);
        bar.lineTo(21, 19.5);
        bar.lineTo(19.5, 21);
        bar.closeSubpath();
        path = path.united(bar);
    }
    return QuarlendStyles::icon(path);
}

void showRevealed(QLineEdit* box, QAction* reveal, bool revealed)
{
    box->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    reveal->setIcon(eye(revealed));
    reveal->setToolTip(revealed ? QStringLiteral("Hide the password") : QStringLiteral("Show the password"));
}

} // namespace

void hideTyping(QLineEdit* box, QChar mask)
{
    // The style goes first: the echo mode reads the character from it.
    auto* style = new MaskedStyle(mask);
    // setStyle does not take ownership, so the box is made the parent and the style is deleted
    // with it.
    style->setParent(box);
    box->setStyle(style);
    box->setEchoMode(QLineEdit::Password);
}

QAction* addRevealButton(QLineEdit* box)
{
    auto* reveal = box->addAction(eye(false), QLineEdit::TrailingPosition);
    reveal->setCheckable(true);
    QObject::connect(reveal, &QAction::toggled, box, [box, reveal](bool shown) { showRevealed(box, reveal, shown); });
    // toggled fires only on a change and the action starts unchecked, so the hidden state has to
    // be applied once by hand.
    showRevealed(box, reveal, false);
    return reveal;
}

} // namespace quarlend::desktop
