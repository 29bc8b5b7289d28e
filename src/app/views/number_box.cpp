#include "app/views/number_box.h"

#include <QKeyEvent>
#include <QValidator>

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

} // namespace

NumberBox::NumberBox(double minimum, double maximum, double increment, const QString& placeholder, QWidget* parent)
    : QLineEdit(parent), minimum_(minimum), maximum_(maximum), increment_(increment)
{
    setPlaceholderText(placeholder);
    setValidator(new RangeValidator(minimum, maximum, this));
    connect(this, &QLineEdit::textEdited, this, &NumberBox::take);
    // A number beyond the range has been brought into it by now.
    connect(this, &QLineEdit::editingFinished, this, [this] { take(text()); });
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

} // namespace quarlend::app
