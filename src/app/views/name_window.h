#pragma once

#include "app/services/vellamont_windows.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;

namespace quarlend::app {

// Asks for a list name. OK hands the trimmed name to the validator: accepted, the dialog closes with it;
// refused, the validator's text shows under the box and the dialog stays open. Cancel, Escape and the title
// bar close it with no name. Made for one question.
class NameWindow : public QDialog {
    Q_OBJECT
public:
    // Titled "List name", with no heading, accepting every name.
    explicit NameWindow(QWidget* parent = nullptr);
    NameWindow(const QString& heading, const QString& initial, NameValidator validator, QWidget* parent = nullptr);

    // The accepted name, trimmed; none until OK accepted one.
    const std::optional<QString>& name() const { return name_; }

    void onOk();

protected:
    void showEvent(QShowEvent* event) override;

private:
    NameWindow(const QString& title, const QString& heading, const QString& initial, NameValidator validator,
               QWidget* parent);

    NameValidator validator_;
    QLineEdit* nameBox_;
    QLabel* problemText_;
    std::optional<QString> name_;
};

} // namespace quarlend::app
