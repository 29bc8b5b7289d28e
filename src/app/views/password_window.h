#pragma once

#include "app/services/sql_password_answer.h"

#include <QDialog>

#include <optional>

class QAction;
class QCheckBox;
class QLineEdit;

namespace quarlend::app {

// Asks for a SQL login's password and whether to remember it. OK with an empty box keeps the dialog open; any
// other text, blanks included, is the answer exactly as typed. The box is emptied whenever the dialog closes,
// so the password does not stay in a hidden widget. Made for one question.
class PasswordWindow : public QDialog {
    Q_OBJECT
public:
    // The reason line shows when it is not blank.
    PasswordWindow(const QString& server, const QString& userName, const std::optional<QString>& reason,
                   QWidget* parent = nullptr);

    // The answer OK gave; none until then.
    const std::optional<SqlPasswordAnswer>& answer() const { return answer_; }

    void onOk();
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* passwordBox_;
    QCheckBox* rememberBox_;
    std::optional<SqlPasswordAnswer> answer_;
};

} // namespace quarlend::app
