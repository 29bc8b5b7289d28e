#pragma once

#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QWidgetAction;

namespace quarlend::desktop {

class AccountViewModel;

// The account: a round button showing the user's initials (a head-and-shoulders icon without them), accented
// while someone is signed in, whose menu offers the account line, "Sign in", "Cancel sign in", "Settings..." and
// "Sign out" as the view model's state allows.
class AccountMenu : public QWidget {
    Q_OBJECT

public:
    // The view model must outlive the menu.
    explicit AccountMenu(AccountViewModel* model, QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }
    // Opened below the button, right edges aligned. Made when first asked for: most starts never open it.
    QMenu* menu();

    // The head and shoulders in a 24 by 24 box.
    static QString accountIconData();

Q_SIGNALS:
    // The user picked "Settings...": the host window opens its settings.
    void settingsClicked();

private:
    void onButtonClicked();
    void onSettings();
    void showContent();
    void showAccent();
    void buildMenu();
    QWidgetAction* accountLine();

    AccountViewModel* model_;
    QPushButton* button_;
    QMenu* menu_ = nullptr;
};

} // namespace quarlend::desktop
