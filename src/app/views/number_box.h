#pragma once

#include <QLineEdit>

#include <optional>

namespace quarlend::app {

// A box for a whole number within a range that may also be left empty: an empty box is a value of its own
// (none), where a QSpinBox would put its last number back. The placeholder says what empty means. Up and Down,
// the mouse wheel and the box's two step buttons step by the increment, an empty box stepping from the
// placeholder's number; the wheel only while the box has the focus. A number typed beyond the range is brought
// into it when the editing ends.
class NumberBox : public QLineEdit {
    Q_OBJECT
public:
    NumberBox(double minimum, double maximum, double increment, const QString& placeholder,
              QWidget* parent = nullptr);

    // None while the box is empty; a number that does not fit the range yet counts as the last one that did.
    std::optional<double> value() const { return value_; }
    // Shows the value rounded to a whole number; says nothing.
    void setValue(std::optional<double> value);

    // The text a value is shown as: rounded half away from zero, empty for none.
    static QString format(std::optional<double> value);

Q_SIGNALS:
    // The user changed the value: by typing, emptying the box or stepping.
    void valueEdited(std::optional<double> value);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool windowHasShortcut(const QKeyEvent& key) const;
    void take(const QString& text);
    void step(int steps);

    double minimum_;
    double maximum_;
    double increment_;
    std::optional<double> value_;
    int wheelTurned_ = 0; // eighths of a degree not yet stepped, for wheels that turn by less than a notch
};

} // namespace quarlend::app
