#pragma once
// The tool's look: the palette and style sheet of each theme, its named colours, its icons, and the style
// classes that widgets take.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainterPath>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;
class QWidget;

namespace quarlend::desktop {

// The colours actually drawn; following the desktop is decided before a theme is applied.
enum class Theme { Light, Dark };

// Every colour the tool draws, by the theme key the windows name it with. Translucent entries are drawn over
// the window background; the badge colours are the same in both themes.
enum class ColourKey {
    Window,
    SystemBaseHighColor, // ordinary text
    SystemControlBackgroundChromeMediumLowBrush,
    SystemControlForegroundBaseLowBrush,
    SystemControlForegroundBaseMediumBrush,
    SystemBaseMediumLowColor,
    SystemControlErrorTextForegroundBrush,
    SystemControlHighlightAccentBrush,
    AccentButton,
    AccentButtonPointerOver,
    AccentButtonPressed,
    AccentButtonText,
    ButtonBackground,
    TextBoxBackground,
    ListSelection,
    // Opaque colours of the palette that no translucent entry gives.
    Base,
    AlternateBase,
    ButtonDisabled,
    FrameLight,
    FrameMidlight,
    FrameMid,
    FrameDark,
    FrameShadow,
    // Badges.
    BadgeAmber,
    BadgeGreen,
    BadgeRed,
    BadgeBlack,
    BadgeWhite,
};

// The six icon shapes, 24 by 24.
enum class IconKey { IconAssistant, IconCopy, IconClear, IconSettings, IconPopOut, IconDock };

// The look every window of the tool shares: the Fusion style with a full palette per theme, the interface
// font, and a style sheet for the style classes that views put on their widgets.
//
// Widgets for the style classes (a class matches only on these types):
//   header, statusbar, card, row, tag (+ warn, differs, source, target, failed)   QFrame
//   heading, muted, error, column, value                                         QLabel
//   muted, value on selectable text                                              SelectableLabel
//   value on editable text                                                       QLineEdit, QPlainTextEdit
//   account, icon, small                                                         QPushButton, QToolButton
// A checkable QPushButton or QToolButton is a toggle: the button classes do not reach it; inside the status
// bar it gets the compact look and 14-pixel icons like the other buttons there. Tabs are QTabBar tabs, the
// menu bar of the header band a QMenuBar, a hovered widget is one under the pointer. A button's icon size is
// the size of its one icon. Alignments are the layouts' (Qt::AlignVCenter for the header's menu bar, the
// account button and tags). Set a button's checkable state before its classes: the sheet reads it when the
// widget is polished. Set a widget's own font before its classes too: a font set after them is lost when the
// widget is next polished.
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

    // As stored: translucent colours keep their alpha.
    static QColor colour(ColourKey key, Theme theme);
    static QPalette palette(Theme theme);
    static QString styleSheet(Theme theme);
    // Inter at 14 pixels, or the platform's font at that size where Inter is not installed.
    static QFont interfaceFont();
    // Code, reports and values: the first installed of Cascadia Mono, Consolas, Menlo and DejaVu Sans Mono, at
    // 12 pixels.
    static QFont monospaceFont();
    // The same families as a style sheet's font-family value, ending in the generic monospace.
    static QString monospaceFamilies();

    // Drawn in the given colour, or when none is given in the ordinary text colour of the theme current when
    // it is painted; a disabled icon takes the disabled text colour.
    static QIcon icon(IconKey key, const QColor& colour = {});
    static QPainterPath iconPath(IconKey key);
    // Any shape of a 24 by 24 box, drawn as the icons are.
    static QIcon icon(const QPainterPath& path, const QColor& colour = {});
    // The tool's own icon, the one every window and the desktop's menus show.
    static QIcon applicationIcon();

    // The most rows one fill may cover and still be drawn on the painting thread. The painter hands a fill of more
    // rows to other threads, a band of rows each, and waits for them: for the thin or small fills of a tall widget
    // repainted every frame, the waiting costs more than the drawing and stalls the window when the machine is busy.
    static constexpr int rowsFilledAtOnce = 64;
};

} // namespace quarlend::desktop
