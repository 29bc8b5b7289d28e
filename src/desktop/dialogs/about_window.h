#pragma once

#include <QDialog>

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
};

} // namespace quarlend::desktop
