#include "desktop/styles/rounded_style.h"

#include "desktop/styles/quarlend_styles.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace quarlend::desktop {

namespace {
constexpr qreal radius = 4;

QColor mixed(const QColor& base, const QColor& over, qreal amount)
{
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                            base.greenF() + (over.greenF() - base.greenF()) * amount,
                            base.blueF() + (over.blueF() - base.blueF()) * amount);
}

// Two chevrons pointing right in the 24 by 24 box of the icons, with the icons' 2-pixel lines.
QPainterPath chevrons()
{
    QPainterPath lines;
    for (const qreal x : {6.0, 12.0}) {
        lines.moveTo(x, 6);
        lines.lineTo(x + 6, 12);
        lines.lineTo(x, 18);
    }
    QPainterPathStroker stroker;
    stroker.setWidth(2);
    stroker.setJoinStyle(Qt::MiterJoin);
    return stroker.createStroke(lines).simplified();
}

void roundedRect(QPainter* painter, const QRect& rect, const QBrush& fill, const QPen& pen)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(pen);
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter->restore();
}

// The keyboard's focus: a 2-pixel ring in the accent colour, and in the accent button's text colour on an accent
// button, whose fill is that accent. A button wears it on its edge; an accent button 2 pixels inside it, so that a
// band of the accent parts the ring from a window of the text's colour. Anything else (a check box's label, a
// list's current row, a tab) wears it around the part the style names.
void focusRing(const QStyleOption* option, QPainter* painter, const QWidget* widget)
{
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    const bool edge = button && !qobject_cast<const QCheckBox*>(widget) && !qobject_cast<const QRadioButton*>(widget);
    const bool onAccent = edge && widget->property("class").toStringList().contains(QStringLiteral("accent"));
    const QRect rect = edge ? widget->rect() : option->rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipping(false);
    painter->setPen(QPen(QuarlendStyles::colour(onAccent ? ColourKey::AccentButtonText
                                                         : ColourKey::SystemControlHighlightAccentBrush,
                                                QuarlendStyles::current()),
                         2));
    painter->setBrush(Qt::NoBrush);
    const qreal inset = onAccent ? 3 : 1;
    painter->drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), radius, radius);
    painter->restore();
}

bool keyboardFocus(const QStyleOption* option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

void buttonPanel(const QStyleOption* option, QPainter* painter, const QWidget* widget)
{
    const QPalette& palette = option->palette;
    const QColor text = palette.color(QPalette::Active, QPalette::ButtonText);
    QColor fill = palette.color(QPalette::Button);
    if (!(option->state & QStyle::State_Enabled))
        fill = palette.color(QPalette::Disabled, QPalette::Button);
    else if (option->state & (QStyle::State_Sunken | QStyle::State_On))
        fill = mixed(fill, text, 0.2);
    else if (option->state & QStyle::State_MouseOver)
        fill = mixed(fill, text, 0.1);
    roundedRect(painter, option->rect, fill, QPen(Qt::NoPen));
    if (keyboardFocus(option))
        focusRing(option, painter, widget);
}

// Whether what is drawn onto an image and then copied at whole pixels looks as if drawn through the painter itself.
bool drawnAlikeOnAnImage(const QPainter& painter)
{
    const QTransform& transform = painter.transform();
    return painter.device()->devicePixelRatioF() == 1 && transform.type() <= QTransform::TxTranslate
        && transform.dx() == std::round(transform.dx()) && transform.dy() == std::round(transform.dy())
        && painter.opacity() == 1 && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

} // namespace

RoundedStyle::RoundedStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void RoundedStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                      const QWidget* widget) const
{
    // A scroll bar as tall as a window is repainted every frame while a list or an answer grows: drawn onto an
    // image a band of rows tall, one band after the other, each of its fills is drawn on this thread.
    constexpr int band = QuarlendStyles::rowsFilledAtOnce;
    const QRect area = option->rect;
    if (control != CC_ScrollBar || !painter || area.height() <= band || !drawnAlikeOnAnImage(*painter)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    QImage strip(area.width(), band, QImage::Format_ARGB32_Premultiplied);
    for (int top = area.top(); top <= area.bottom(); top += band) {
        strip.fill(Qt::transparent);
        {
            QPainter stripPainter(&strip);
            stripPainter.setRenderHints(painter->renderHints());
            stripPainter.setFont(painter->font());
            stripPainter.translate(-area.left(), -top);
            QProxyStyle::drawComplexControl(control, option, &stripPainter, widget);
        }
        const int rows = std::min(band, area.bottom() + 1 - top);
        painter->drawImage(QPoint(area.left(), top), strip, QRect(0, 0, area.width(), rows));
    }
}

void RoundedStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    switch (element) {
    case PE_PanelButtonCommand:
        buttonPanel(option, painter, widget);
        return;
    case PE_FrameFocusRect:
        if (keyboardFocus(option))
            focusRing(option, painter, widget);
        return;
    case PE_PanelButtonTool:
        // An auto-raising tool button shows no panel until the pointer is over it.
        if (option->state & (State_Raised | State_Sunken | State_On))
            buttonPanel(option, painter, widget);
        return;
    case PE_Frame:
        // Multi-line text boxes are framed like line edits; other frames keep Fusion's.
        if (!qobject_cast<const QPlainTextEdit*>(widget) && !qobject_cast<const QTextEdit*>(widget)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        [[fallthrough]];
    case PE_FrameLineEdit: {
        const Theme theme = QuarlendStyles::current();
        const bool focused = (option->state & State_HasFocus) && !(option->state & State_ReadOnly);
        const QColor border = QuarlendStyles::colour(
            focused ? ColourKey::SystemControlHighlightAccentBrush : ColourKey::SystemBaseMediumLowColor, theme);
        roundedRect(painter, option->rect, Qt::NoBrush, QPen(border, 1));
        return;
    }
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton: {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Fusion outlines the box and the ring in a shade of the window, which the dark window all but hides:
        // they take the text boxes' border instead, made opaque over the window as their own fill would hide
        // it. Fusion's keyboard focus outline stays.
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange))
            return;
        const QColor border = QuarlendStyles::colour(ColourKey::SystemBaseMediumLowColor, QuarlendStyles::current());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(mixed(option->palette.color(QPalette::Window), border, border.alphaF()), 1));
        painter->setBrush(Qt::NoBrush);
        if (element == PE_IndicatorCheckBox) {
            painter->translate(0.5, 0.5); // where Fusion draws its outline
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        } else {
            painter->drawEllipse(QRectF(option->rect).adjusted(1, 1, -1, -1));
        }
        painter->restore();
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

// Text boxes keep their text clear of the rounded border, as the theme's own boxes do: a little room on
// either side and a box as tall as a button.
namespace {
constexpr int textBoxInsetX = 6;
constexpr int textBoxExtraHeight = 6;
} // namespace

QRect RoundedStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    const QRect rect = QProxyStyle::subElementRect(element, option, widget);
    if (element == SE_LineEditContents)
        return rect.adjusted(textBoxInsetX, 0, -textBoxInsetX, 0);
    return rect;
}

QSize RoundedStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                     const QWidget* widget) const
{
    const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_LineEdit)
        return base + QSize(2 * textBoxInsetX, textBoxExtraHeight);
    return base;
}

// The arrows of a menu bar or tool bar too narrow for what it holds. The base style's are pictures in one dark
// colour, and the first of them loads every image reader there is, which the start of the tool would wait for.
QIcon RoundedStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const
{
    if (icon == SP_ToolBarHorizontalExtensionButton)
        return QuarlendStyles::icon(chevrons());
    if (icon == SP_ToolBarVerticalExtensionButton)
        return QuarlendStyles::icon(QTransform().translate(12, 12).rotate(90).translate(-12, -12).map(chevrons()));
    return QProxyStyle::standardIcon(icon, option, widget);
}

// Alt pressed and released alone moves the keyboard into the menu bar, as on the other desktops the tool's users
// know; Fusion leaves it off.
int RoundedStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const
{
    if (hint == SH_MenuBar_AltKeyNavigation)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace quarlend::desktop
