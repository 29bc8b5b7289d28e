#pragma once

#include <QDialog>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

namespace quarlend::desktop {

// The about box: the tool's name, version and note, and links to the maker's web site and to support.
// Made for one showing; the application opens it modally over its main window.
class AboutWindow : public QDialog {
    Q_OBJECT
public:
    AboutWindow(const QString& toolName, const QString& note, QWidget* parent = nullptr);

    // The application's version as major.minor.build (missing parts are 0), or none when it has no version.
    static std::optional<QString> threePartVersion();

    // The Close button.
    void onClose();

private:
    // Opens a link's target on the desktop; when the desktop could not, the error text says why.
    QCoro::Task<> openLinkAsync(QUrl target, QString shown);
    QPushButton* linkButton(const QString& name, const QString& text, const QUrl& target, QWidget* parent);

    QLabel* errorText_ = nullptr;
};

} // namespace quarlend::desktop
