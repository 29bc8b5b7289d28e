#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quarlend::desktop {

class SettingsStore;
class SettingsViewModel;

// The settings dialog over its view model: accepted once the view model has saved, rejected by Cancel, Escape
// or the title bar. Made for one showing.
class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    // The view model must outlive the window.
    explicit SettingsWindow(SettingsViewModel* viewModel, QWidget* parent = nullptr);

    // Opens the window over the owner, modally, on a view model of the store, and waits until it closes. True
    // when the settings were saved.
    static QCoro::Task<bool> showAsync(SettingsStore& store, QWidget* owner);

    // The "Browse...", "Open logs folder" and "Cancel" buttons.
    QCoro::Task<> onBrowse();
    QCoro::Task<> onOpenLogs();
    void onCancel();

private:
    SettingsViewModel* viewModel_;
};

} // namespace quarlend::desktop
