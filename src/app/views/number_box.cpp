#include "app/views/number_box.h"

#include "desktop/styles/quarlend_styles.h"

#include <QAction>
#include <QKeyEvent>
#include <QPainterPathStroker>
#include <QValidator>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quarlend::app {

namespace {

// Digits only: a number beyond the range may be on its way (a 0 before the 5 of 05) and is brought into the
// range when the editing ends.
class RangeValidator : public QValidator {
public:
    RangeValidator(double minimum, double maximum, QObject* parent)
        : QValidator(parent), minimum_(minimum), maximum_(maximum)
    {
    }

    State validate(QString& input, int&) const override
    {
        if (input.isEmpty())
            return Acceptable;
        const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
        if (input.size() > 9 || !std::all_of(input.begin(), input.end(), digit))
            return Invalid;
        const double number = input.toDouble();
        return number >= minimum_ && number <= maximum_ ? Acceptable : Intermediate;
    }

    void fixup(QString& input) const override
    {
        if (!input.isEmpty())
            input = NumberBox::format(std::clamp(input.toDouble(), minimum_, maximum_));
    }

private:
    double minimum_;
    double maximum_;
};

// A chevron pointing up, or down, in the 24 by 24 box of the icons, with their 2-pixel lines.
QIcon chevron(bool up)
{
    QPainterPath line;
    line.moveTo(7, up ? 14 : 10);
    line.lineTo(12, up ? 9 : 15);
    line.lineTo(17, up ? 14 : 10);
    QPainterPathStroker stroker;
    stroker.setWidth(2);
    return desktop::QuarlendStyles::icon(stroker.createStroke(line).simplified());
}

// One notch of a mouse wheel, in eighths of a degree.
constexpr int notch = 120;

} // namespace

NumberBox::NumberBox(double minimum, double maximum, double increment, const QString& placeholder, QWidget* parent)
    : QLineEdit(parent), minimum_(minimum), maximum_(maximum), increment_(increment)
{
    setPlaceholderText(placeholder);
    setValidator(new RangeValidator(minimum, maximum, this));
    connect(this, &QLineEdit::textEdited, this, &NumberBox::take);
    // A number beyond the range has been brought into it by now.
    connect(this, &QLineEdit::editingFinished, this, [this] { take(text()); });
    // The wheel over a box the person is not in scrolls the page around it: it neither takes the focus nor
    // changes the value on its way past.
    setFocusPolicy(Qt::StrongFocus);
    for (const int steps : {-1, 1}) {
        auto* button = new QAction(chevron(steps > 0), steps > 0 ? QStringLiteral("Up") : QStringLiteral("Down"), this);
        button->setObjectName(steps > 0 ? QStringLiteral("StepUp") : QStringLiteral("StepDown"));
        button->setToolTip(steps > 0 ? QStringLiteral("Up") : QStringLiteral("Down"));
        connect(button, &QAction::triggered, this, [this, steps] { step(steps); });
        addAction(button, QLineEdit::TrailingPosition);
    }
}

void NumberBox::setValue(std::optional<double> value)
{
    value_ = value;
    const QString text = format(value);
    if (text != this->text())
        setText(text);
}

QString NumberBox::format(std::optional<double> value)
{
    return value ? QString::number(std::round(*value), 'f', 0) : QString();
}

void NumberBox::take(const QString& text)
{
    if (!hasAcceptableInput())
        return;
    const std::optional<double> value = text.isEmpty() ? std::nullopt : std::optional(text.toDouble());
    // A shown value that the user only confirmed stays as the model has it (2.5 shows as 3).
    if (format(value) == format(value_))
        return;
    value_ = value;
    Q_EMIT valueEdited(value);
}

void NumberBox::step(int steps)
{
    const std::optional<double> before = value_;
    const double from = value_.value_or(placeholderText().toDouble());
    setValue(std::clamp(std::round(from) + steps * increment_, minimum_, maximum_));
    selectAll();
    if (value_ != before)
        Q_EMIT valueEdited(value_);
}

void NumberBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        step(event->key() == Qt::Key_Up ? 1 : -1);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool NumberBox::event(QEvent* event)
{
    // A line edit claims editing keys before the window's shortcuts (Ctrl+E for the line's end): the window's own
    // keys come first, as they do everywhere else in it.
    if (event->type() == QEvent::ShortcutOverride && windowHasShortcut(*static_cast<QKeyEvent*>(event))) {
        event->ignore();
        return true;
    }
    return QLineEdit::event(event);
}

bool NumberBox::windowHasShortcut(const QKeyEvent& key) const
{
    const QKeySequence pressed(key.keyCombination());
    for (const QAction* action : window()->findChildren<QAction*>()) {
        if (action->shortcutContext() != Qt::WidgetShortcut && action->isEnabled() &&
            action->shortcuts().contains(pressed))
            return true;
    }
    return false;
}

void NumberBox::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    wheelTurned_ += event->angleDelta().y();
    const int steps = wheelTurned_ / notch;
    wheelTurned_ -= steps * notch;
    if (steps != 0)
        step(steps);
    event->accept();
}

} // namespace quarlend::app
