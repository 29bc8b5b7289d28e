#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace quarlend::desktop {

// The yes-or-no question: the bold question, the muted detail under it, "Yes" and "No". Accepted means Yes;
// No, Escape and closing the window reject it; Enter presses the button with the focus, No when neither has it.
// Made for one showing.
class ConfirmWindow : public QDialog {
    Q_OBJECT
public:
    explicit ConfirmWindow(QWidget* parent = nullptr);

    void setQuestion(const QString& question);
    void setDetail(const QString& detail);

private:
    QLabel* questionText_;
    QLabel* detailText_;
};

} // namespace quarlend::desktop
