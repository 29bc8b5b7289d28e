#pragma once

#include <QString>
#include <QStringList>

class QApplication;
class QWidget;

namespace quarlend::desktop {

// The colours actually drawn; following the desktop is decided before a theme is applied.
enum class Theme { Light, Dark };

// The look every window of the tool shares: the Fusion style with a full palette per theme, the interface
// font, and a style sheet for the style classes that views put on their widgets.
class QuarlendStyles {
public:
    QuarlendStyles() = delete;

    // Restyles the whole application at once; called again whenever the theme changes.
    static void apply(QApplication& application, Theme theme);

    // The theme last applied (Light before the first apply).
    static Theme current();

    // Style classes are the dynamic property "class" (a string list) that the style sheet's selectors match.
    static void setClasses(QWidget* widget, const QStringList& classes);
    static void addClass(QWidget* widget, const QString& name);
};

} // namespace quarlend::desktop
