#include "desktop/styles/quarlend_styles.h"

#include "desktop/styles/path_geometry.h"
#include "desktop/styles/rounded_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QWidget>

#include <array>
#include <utility>

namespace quarlend::desktop {

namespace {
Theme applied = Theme::Light;

// A widget that is already shown keeps its old look until the style sees the property change.
void repolish(QWidget* widget)
{
    // A widget not yet polished takes its classes when it first is (before it shows): polishing it now as well,
    // and again then, would cost most of making it.
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

struct ColourEntry {
    ColourKey key;
    QRgb light;
    QRgb dark;
};

using enum ColourKey;

// #AARRGGBB, one row per key, in the order of ColourKey.
constexpr std::array<ColourEntry, 28> colourTable{{
    {Window, 0xFFFFFFFF, 0xFF1F1F1F},
    {SystemBaseHighColor, 0xFF000000, 0xFFFFFFFF},
    {SystemControlBackgroundChromeMediumLowBrush, 0xFFF2F2F2, 0xFF2B2B2B},
    {SystemControlForegroundBaseLowBrush, 0x33000000, 0x33FFFFFF},
    {SystemControlForegroundBaseMediumBrush, 0x99000000, 0x99FFFFFF},
    {SystemBaseMediumLowColor, 0x66000000, 0x66FFFFFF},
    {SystemControlErrorTextForegroundBrush, 0xFFC50500, 0xFFFFF000},
    {SystemControlHighlightAccentBrush, 0xFF0078D7, 0xFF76B9ED},
    {AccentButton, 0xFF0078D7, 0xFF0078D7},
    {AccentButtonPointerOver, 0xFF005A9E, 0xFF429CE3},
    {AccentButtonPressed, 0xFF004275, 0xFF76B9ED},
    {AccentButtonText, 0xFFFFFFFF, 0xFFFFFFFF},
    {ButtonBackground, 0x33000000, 0x33FFFFFF},
    {TextBoxBackground, 0xCCFFFFFF, 0xCC000000},
    {ListSelection, 0x660078D7, 0x990078D7},
    {Base, 0xFFFFFFFF, 0xFF171717},
    {AlternateBase, 0xFFF7F7F7, 0xFF262626},
    {ButtonDisabled, 0xFFE6E6E6, 0xFF333333},
    {FrameLight, 0xFFFFFFFF, 0xFF4C4C4C},
    {FrameMidlight, 0xFFF2F2F2, 0xFF2B2B2B},
    {FrameMid, 0xFFCCCCCC, 0xFF4C4C4C},
    {FrameDark, 0xFF999999, 0xFF171717},
    {FrameShadow, 0xFF666666, 0xFF000000},
    {BadgeAmber, 0xFFD9A300, 0xFFD9A300},
    {BadgeGreen, 0xFF2E9E4F, 0xFF2E9E4F},
    {BadgeRed, 0xFFD64545, 0xFFD64545},
    {BadgeBlack, 0xFF000000, 0xFF000000},
    {BadgeWhite, 0xFFFFFFFF, 0xFFFFFFFF},
}};

constexpr bool tableInKeyOrder()
{
    for (std::size_t i = 0; i < colourTable.size(); ++i) {
        if (static_cast<std::size_t>(colourTable[i].key) != i)
            return false;
    }
    return true;
}
static_assert(tableInKeyOrder() && colourTable.size() == static_cast<std::size_t>(BadgeWhite) + 1);

// What a translucent colour looks like drawn over the window, for roles that must be opaque.
QColor opaque(ColourKey key, Theme theme)
{
    const QColor top = QuarlendStyles::colour(key, theme);
    const QColor under = QuarlendStyles::colour(Window, theme);
    const double a = top.alphaF();
    auto mix = [a](int over, int below) { return qRound(over * a + below * (1 - a)); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
}

QString css(ColourKey key, Theme theme)
{
    return QuarlendStyles::colour(key, theme).name(QColor::HexArgb);
}

constexpr int interfacePixelSize = 14;
constexpr int monospacePixelSize = 12;
const QStringList monospaceFamilyList = {QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"),
                                         QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono")};

// --- The style sheet ---------------------------------------------------------------------------------------
//
// The rules below are written with the widget names of the style classes' own vocabulary and translated to Qt
// types. Where two rules match one widget and set the same property, the later rule must win. Qt decides by
// specificity first and by order only between equals, so a rule that must beat a more specific earlier one
// repeats its own class test ("boost"), which matches the same widgets and counts once more:
//   - Border.tag (boost 1) is as specific as Border.row:pointerover and later; the tag variants, as specific and
//     later still, beat it.
//   - the status bar's buttons beat the earlier Button.account by their extra type; Button.icon and
//     Button.small (boost 1 each) beat the status bar's buttons, and the later of the two beats the other.
//   - every TextBlock rule is followed by a shield that puts the plain look back on a SelectableLabel the
//     rule would otherwise reach (SelectableLabel is a QLabel); SelectableTextBlock.muted (boost 2) and
//     SelectableTextBlock.value (boost 1) beat every shield that can meet them.
struct Rule {
    QString selectors; // comma-separated
    QList<std::pair<QString, QString>> setters;
    int boost = 0;
};

QStringList translateType(const QString& type)
{
    if (type == u"Border")
        return {QStringLiteral("QFrame")};
    if (type == u"TextBlock")
        return {QStringLiteral("QLabel")};
    if (type == u"SelectableTextBlock")
        return {QStringLiteral("quarlend--desktop--SelectableLabel")};
    if (type == u"TextBox")
        return {QStringLiteral("QLineEdit"), QStringLiteral("QPlainTextEdit")};
    if (type == u"Button")
        return {QStringLiteral("QPushButton[checkable=\"false\"]"), QStringLiteral("QToolButton[checkable=\"false\"]")};
    if (type == u"ToggleButton")
        return {QStringLiteral("QPushButton[checkable=\"true\"]"), QStringLiteral("QToolButton[checkable=\"true\"]")};
    if (type == u"TabItem")
        return {QStringLiteral("QTabBar::tab")};
    if (type == u"NativeMenuBar")
        return {QStringLiteral("QMenuBar")};
    return {type};
}

// "Border.tag.warn:pointerover" -> the Qt selectors it stands for.
QStringList translateCompound(const QString& compound, int boost)
{
    QString rest = compound;
    QString state;
    if (const qsizetype colon = rest.indexOf(u':'); colon >= 0) {
        state = rest.mid(colon) == u":pointerover" ? QStringLiteral(":hover") : rest.mid(colon);
        rest.truncate(colon);
    }
    QStringList parts = rest.split(u'.');
    const QString type = parts.takeFirst();
    QString classes;
    for (const QString& name : parts)
        classes += QStringLiteral("[class~=\"%1\"]").arg(name);
    for (int i = 0; i < boost && !parts.isEmpty(); ++i)
        classes += QStringLiteral("[class~=\"%1\"]").arg(parts.last());
    QStringList out;
    for (const QString& qtType : translateType(type)) {
        // Classes belong to the widget, a state to the sub-control: QTabBar[class~="x"]::tab:selected.
        const qsizetype subControl = qtType.indexOf(u"::");
        out += subControl < 0 ? qtType + classes + state
                              : qtType.left(subControl) + classes + qtType.mid(subControl) + state;
    }
    return out;
}

// One selector of the vocabulary -> its Qt selectors. A path icon is the icon of the button it sits in.
QStringList translateSelector(const QString& selector, int boost)
{
    QStringList compounds = selector.split(u' ', Qt::SkipEmptyParts);
    if (compounds.last() == u"PathIcon")
        compounds.removeLast();
    QStringList prefixes{QString()};
    for (qsizetype i = 0; i < compounds.size(); ++i) {
        QStringList next;
        for (const QString& prefix : prefixes) {
            for (const QString& qt : translateCompound(compounds[i], i == compounds.size() - 1 ? boost : 0))
                next += prefix.isEmpty() ? qt : prefix + u' ' + qt;
        }
        prefixes = next;
    }
    return prefixes;
}

QString block(const QStringList& selectors, const QList<std::pair<QString, QString>>& setters)
{
    QString out = selectors.join(QStringLiteral(",\n")) + QStringLiteral(" {\n");
    for (const auto& [name, value] : setters)
        out += QStringLiteral("    %1: %2;\n").arg(name, value);
    return out + QStringLiteral("}\n");
}

// The values a plain label has where no rule reaches it.
QList<std::pair<QString, QString>> plainValues(const QList<std::pair<QString, QString>>& setters, Theme theme)
{
    QList<std::pair<QString, QString>> out;
    for (const auto& [name, value] : setters) {
        if (name == u"color")
            out.append({name, css(SystemBaseHighColor, theme)});
        else if (name == u"font-size")
            out.append({name, QStringLiteral("%1px").arg(interfacePixelSize)});
        else if (name == u"font-weight")
            out.append({name, QStringLiteral("400")});
        else if (name == u"font-family")
            out.append({name, QStringLiteral("\"%1\"").arg(QuarlendStyles::interfaceFont().family())});
        else if (name == u"qproperty-wordWrap")
            out.append({name, QStringLiteral("false")});
    }
    return out;
}

QString render(const QList<Rule>& rules, Theme theme)
{
    QString out;
    for (const Rule& rule : rules) {
        QStringList selectors;
        QStringList shielded;
        for (const QString& selector : rule.selectors.split(u',')) {
            selectors += translateSelector(selector.trimmed(), rule.boost);
            if (selector.contains(u"TextBlock") && !selector.contains(u"SelectableTextBlock")) {
                QString shield = selector.trimmed();
                shield.replace(QStringLiteral("TextBlock"), QStringLiteral("SelectableTextBlock"));
                shielded += translateSelector(shield, rule.boost);
            }
        }
        out += block(selectors, rule.setters);
        if (!shielded.isEmpty())
            out += block(shielded, plainValues(rule.setters, theme));
    }
    return out;
}

// Sizes: a minimum or maximum width or height of the sheet counts without padding and border, so the status
// bar's 28 pixels are 21 inside its padding and top border, and a small button's 58 are 40 inside its padding
// and the button's 1-pixel border. Width and height of the round account button, which has no border or
// padding, are fixed on the widget itself.

// What the theme itself draws and a palette cannot say; every shared rule after it wins over it.
QList<Rule> themeRules(Theme theme)
{
    return {
        {QStringLiteral("Button.accent"),
         {{QStringLiteral("background-color"), css(AccentButton, theme)},
          {QStringLiteral("color"), css(AccentButtonText, theme)},
          {QStringLiteral("border"), QStringLiteral("none")},
          {QStringLiteral("border-radius"), QStringLiteral("4px")},
          {QStringLiteral("padding"), QStringLiteral("5px 12px")}}},
        {QStringLiteral("Button.accent:pointerover"),
         {{QStringLiteral("background-color"), css(AccentButtonPointerOver, theme)}}},
        {QStringLiteral("Button.accent:pressed"), {{QStringLiteral("background-color"), css(AccentButtonPressed, theme)}}},
        {QStringLiteral("Button.accent:disabled"),
         {{QStringLiteral("background-color"), opaque(ButtonDisabled, theme).name()},
          {QStringLiteral("color"), opaque(SystemBaseMediumLowColor, theme).name()}}},
        // A round button cannot be drawn by the style: it draws its own background.
        {QStringLiteral("Button.account"),
         {{QStringLiteral("background-color"), css(ButtonBackground, theme)},
          {QStringLiteral("border"), QStringLiteral("none")}}},
        {QStringLiteral("Button.account:pointerover"),
         {{QStringLiteral("background-color"), css(SystemBaseMediumLowColor, theme)}}},
        {QStringLiteral("Button.account:pressed"),
         {{QStringLiteral("background-color"), css(SystemControlForegroundBaseMediumBrush, theme)}}},
        // The accent class keeps its colours on the round button: the button is the theme's accent button
        // with the account's shape.
        {QStringLiteral("Button.account.accent"),
         {{QStringLiteral("background-color"), css(AccentButton, theme)},
          {QStringLiteral("color"), css(AccentButtonText, theme)}}},
        {QStringLiteral("Button.account.accent:pointerover"),
         {{QStringLiteral("background-color"), css(AccentButtonPointerOver, theme)}}},
        {QStringLiteral("Button.account.accent:pressed"),
         {{QStringLiteral("background-color"), css(AccentButtonPressed, theme)}}},
        // A flat button is a hyperlink: link-coloured text on the window, underlined under the pointer.
        {QStringLiteral("QPushButton[flat=\"true\"]"),
         {{QStringLiteral("color"), css(SystemControlHighlightAccentBrush, theme)},
          {QStringLiteral("background"), QStringLiteral("transparent")},
          {QStringLiteral("border"), QStringLiteral("none")},
          {QStringLiteral("padding"), QStringLiteral("0px")},
          {QStringLiteral("text-align"), QStringLiteral("left")}}},
        {QStringLiteral("QPushButton[flat=\"true\"]:hover"), {{QStringLiteral("text-decoration"), QStringLiteral("underline")}}},
        // The menu bar sits on the header band, which shows through it.
        {QStringLiteral("Border.header NativeMenuBar"), {{QStringLiteral("background"), QStringLiteral("transparent")}}},
        {QStringLiteral("QTabBar"), {{QStringLiteral("qproperty-drawBase"), QStringLiteral("false")}}},
        // Tab headers are texts; the selected one is underlined in the accent colour.
        {QStringLiteral("TabItem"),
         {{QStringLiteral("background"), QStringLiteral("transparent")},
          {QStringLiteral("border"), QStringLiteral("none")},
          {QStringLiteral("border-bottom"), QStringLiteral("2px solid transparent")},
          {QStringLiteral("color"), css(SystemControlForegroundBaseMediumBrush, theme)}}},
        {QStringLiteral("TabItem:pointerover"), {{QStringLiteral("color"), css(SystemBaseHighColor, theme)}}},
        {QStringLiteral("TabItem:selected"),
         {{QStringLiteral("color"), css(SystemBaseHighColor, theme)},
          {QStringLiteral("border-bottom-color"), css(SystemControlHighlightAccentBrush, theme)}}},
    };
}

QList<Rule> sharedRules(Theme theme)
{
    const QString chrome = css(SystemControlBackgroundChromeMediumLowBrush, theme);
    const QString baseLow = css(SystemControlForegroundBaseLowBrush, theme);
    const QString muted = css(SystemControlForegroundBaseMediumBrush, theme);
    const QString monospace = QuarlendStyles::monospaceFamilies();
    const std::pair<QString, QString> solid{QStringLiteral("border-style"), QStringLiteral("solid")};
    const std::pair<QString, QString> lowBorder{QStringLiteral("border-color"), baseLow};
    auto set = [](const char* name, const QString& value) { return std::pair{QString::fromLatin1(name), value}; };
    auto px = [](const char* name, const char* value) { return std::pair{QString::fromLatin1(name), QString::fromLatin1(value)}; };
    auto white = css(BadgeWhite, theme);
    auto black = css(BadgeBlack, theme);
    return {
        /* 1 */ {QStringLiteral("Border.header"),
                 {set("background-color", chrome), solid, lowBorder, px("border-width", "0 0 1px 0"),
                  px("padding", "4px 12px 4px 4px")}},
        /* 2 */ {QStringLiteral("Border.statusbar"),
                 {set("background-color", chrome), solid, lowBorder, px("border-width", "1px 0 0 0"),
                  px("padding", "3px 12px"), px("min-height", "21px")}},
        /* 3 */ {QStringLiteral("Border.statusbar ToggleButton, Border.statusbar Button"),
                 {px("min-height", "0px"), px("padding", "1px 8px"), px("font-size", "12px")}},
        // 4: the header's menu bar is centred by the header's layout.
        /* 5 */ {QStringLiteral("Button.account"),
                 {px("qproperty-minimumSize", "34px 34px"), px("qproperty-maximumSize", "34px 34px"),
                  px("border-radius", "17px"), px("padding", "0px")}},
        /* 6 */ {QStringLiteral("TextBlock.heading"), {px("font-size", "20px"), px("font-weight", "600")}},
        /* 7 */ {QStringLiteral("TextBlock.muted"), {set("color", muted)}},
        /* 8 */ {QStringLiteral("SelectableTextBlock.muted"), {set("color", muted)}, 2},
        /* 9 */ {QStringLiteral("TextBlock.error"),
                 {set("color", css(SystemControlErrorTextForegroundBrush, theme)), px("qproperty-wordWrap", "true")}},
        /* 10 */ {QStringLiteral("Border.card"),
                  {solid, lowBorder, px("border-width", "1px"), px("border-radius", "6px"), px("padding", "16px")}},
        /* 11 */ {QStringLiteral("TabItem"), {px("font-size", "16px"), px("min-height", "40px"), px("padding", "0px 12px")}},
        /* 12 */ {QStringLiteral("TextBlock.column"), {set("color", muted), px("font-size", "12px"), px("font-weight", "600")}},
        /* 13 */ {QStringLiteral("Border.row"),
                  {solid, lowBorder, px("border-width", "0 0 1px 0"), px("padding", "6px 12px"),
                   px("background-color", "#00ffffff")}},
        /* 14 */ {QStringLiteral("Border.row:pointerover"), {set("background-color", chrome)}},
        /* 15 */ {QStringLiteral("Border.tag"),
                  {set("background-color", baseLow), px("border-radius", "8px"), px("padding", "1px 6px"),
                   px("margin", "0 0 0 8px")},
                  1},
        /* 16 */ {QStringLiteral("Border.tag TextBlock"), {px("font-size", "11px")}},
        /* 17 */ {QStringLiteral("Border.tag.warn"), {set("background-color", css(BadgeAmber, theme))}},
        /* 18 */ {QStringLiteral("Border.tag.warn TextBlock"), {set("color", black)}},
        /* 19 */ {QStringLiteral("Border.tag.differs"), {set("background-color", css(BadgeAmber, theme))}},
        /* 20 */ {QStringLiteral("Border.tag.differs TextBlock"), {set("color", black)}},
        /* 21 */ {QStringLiteral("Border.tag.source"), {set("background-color", css(BadgeGreen, theme))}},
        /* 22 */ {QStringLiteral("Border.tag.source TextBlock"), {set("color", white)}},
        /* 23 */ {QStringLiteral("Border.tag.target, Border.tag.failed"), {set("background-color", css(BadgeRed, theme))}},
        /* 24 */ {QStringLiteral("Border.tag.target TextBlock, Border.tag.failed TextBlock"), {set("color", white)}},
        /* 25 */ {QStringLiteral("SelectableTextBlock.value"), {set("font-family", monospace)}, 1},
        /* 26 */ {QStringLiteral("TextBox.value"), {set("font-family", monospace)}},
        /* 27 */ {QStringLiteral("TextBlock.value"), {set("font-family", monospace)}},
        /* 28 */ {QStringLiteral("Button.icon"), {px("padding", "5px"), px("min-height", "0px"), px("min-width", "0px")}, 1},
        /* 29 */ {QStringLiteral("Button.icon PathIcon, Border.statusbar ToggleButton PathIcon"),
                  {px("qproperty-iconSize", "14px 14px")}},
        /* 30 */ {QStringLiteral("Button.small"),
                  {px("padding", "3px 8px"), px("min-width", "40px"), px("max-width", "40px")},
                  1},
    };
}

// Draws a path icon at any size, in a fixed colour or in the text colour of the theme of the moment.
class PathIconEngine : public QIconEngine {
public:
    PathIconEngine(QPainterPath path, QColor colour) : path_(std::move(path)), colour_(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const Theme theme = QuarlendStyles::current();
        QColor fill = colour_.isValid() ? colour_ : QuarlendStyles::colour(SystemBaseHighColor, theme);
        if (mode == QIcon::Disabled)
            fill = opaque(SystemBaseMediumLowColor, theme);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        painter->fillPath(path_, fill);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return out;
    }

    QIconEngine* clone() const override { return new PathIconEngine(path_, colour_); }

private:
    QPainterPath path_;
    QColor colour_;
};

QStringView pathData(IconKey key)
{
    switch (key) {
    case IconKey::IconAssistant:
        return u"M12,2 L14,9 L21,11 L14,13 L12,20 L10,13 L3,11 L10,9 Z M19,14 L20,17 L23,18 L20,19 L19,22 L18,19 "
               u"L15,18 L18,17 Z";
    case IconKey::IconCopy:
        return u"M9,3 H19 A2,2 0 0 1 21,5 V15 H19 V5 H9 Z M3,7 H15 A2,2 0 0 1 17,9 V21 H3 Z M5,9 V19 H15 V9 Z";
    case IconKey::IconClear:
        return u"M9,3 H15 L16,5 H20 V7 H4 V5 H8 Z M5,8 H19 L18,21 H6 Z M8,10 V19 H10 V10 Z M14,10 V19 H16 V10 Z";
    case IconKey::IconSettings:
        return u"F1 M3,6 H21 V8 H3 Z M3,11 H21 V13 H3 Z M3,16 H21 V18 H3 Z M8,4.5 A2.5,2.5 0 1 1 8,9.5 "
               u"A2.5,2.5 0 1 1 8,4.5 Z M15,9.5 A2.5,2.5 0 1 1 15,14.5 A2.5,2.5 0 1 1 15,9.5 Z "
               u"M10,14.5 A2.5,2.5 0 1 1 10,19.5 A2.5,2.5 0 1 1 10,14.5 Z";
    case IconKey::IconPopOut:
        return u"M4,6 A2,2 0 0 1 6,4 H10 V6 H6 V18 H18 V14 H20 V18 A2,2 0 0 1 18,20 H6 A2,2 0 0 1 4,18 Z "
               u"M13,4 H20 V11 H18 V7.4 L11.4,14 L10,12.6 L16.6,6 H13 Z";
    case IconKey::IconDock:
        return u"M3,5 H21 V19 H3 Z M5,7 V17 H14 V7 Z";
    }
    return {};
}
} // namespace

void QuarlendStyles::apply(QApplication& application, Theme theme)
{
    applied = theme;
    // The style is made once; setting it again would repolish every widget for nothing. The application
    // owns it and deletes it when another style replaces it.
    static QPointer<RoundedStyle> style;
    if (!style) {
        style = new RoundedStyle();
        application.setStyle(style);
    }
    // Each of these restyles every widget even when nothing changes, and the theme in force is applied again
    // by the desktop's first answer and by every settings save.
    const QPalette colours = palette(theme);
    if (application.palette() != colours)
        application.setPalette(colours);
    const QFont font = interfaceFont();
    if (QApplication::font() != font)
        application.setFont(font);
    const QString sheet = styleSheet(theme);
    if (application.styleSheet() != sheet)
        application.setStyleSheet(sheet);
}

Theme QuarlendStyles::current()
{
    return applied;
}

void QuarlendStyles::setClasses(QWidget* widget, const QStringList& classes)
{
    widget->setProperty("class", classes);
    repolish(widget);
}

void QuarlendStyles::addClass(QWidget* widget, const QString& name)
{
    QStringList classes = widget->property("class").toStringList();
    if (classes.contains(name))
        return;
    classes.append(name);
    setClasses(widget, classes);
}

QColor QuarlendStyles::colour(ColourKey key, Theme theme)
{
    const ColourEntry& entry = colourTable[static_cast<std::size_t>(key)];
    return QColor::fromRgba(theme == Theme::Light ? entry.light : entry.dark);
}

QPalette QuarlendStyles::palette(Theme theme)
{
    QPalette out;
    auto all = [&out](QPalette::ColorRole role, const QColor& value) { out.setColor(QPalette::All, role, value); };
    const QColor text = colour(SystemBaseHighColor, theme);
    all(QPalette::Window, colour(Window, theme));
    all(QPalette::WindowText, text);
    all(QPalette::Text, text);
    all(QPalette::ButtonText, text);
    all(QPalette::BrightText, colour(BadgeWhite, theme));
    all(QPalette::Base, colour(Base, theme));
    all(QPalette::AlternateBase, colour(AlternateBase, theme));
    all(QPalette::Button, opaque(ButtonBackground, theme));
    all(QPalette::Highlight, colour(AccentButton, theme));
    all(QPalette::HighlightedText, colour(AccentButtonText, theme));
    all(QPalette::PlaceholderText, opaque(SystemControlForegroundBaseMediumBrush, theme));
    all(QPalette::Link, colour(SystemControlHighlightAccentBrush, theme));
    all(QPalette::LinkVisited, colour(SystemControlHighlightAccentBrush, theme));
    all(QPalette::ToolTipBase, colour(SystemControlBackgroundChromeMediumLowBrush, theme));
    all(QPalette::ToolTipText, text);
    all(QPalette::Light, colour(FrameLight, theme));
    all(QPalette::Midlight, colour(FrameMidlight, theme));
    all(QPalette::Mid, colour(FrameMid, theme));
    all(QPalette::Dark, colour(FrameDark, theme));
    all(QPalette::Shadow, colour(FrameShadow, theme));
    const QColor disabledText = opaque(SystemBaseMediumLowColor, theme);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        out.setColor(QPalette::Disabled, role, disabledText);
    out.setColor(QPalette::Disabled, QPalette::Button, colour(ButtonDisabled, theme));
    return out;
}

QString QuarlendStyles::styleSheet(Theme theme)
{
    return render(themeRules(theme), theme) + render(sharedRules(theme), theme);
}

QFont QuarlendStyles::interfaceFont()
{
    QFont font = QApplication::font();
    if (QFontDatabase::families().contains(QStringLiteral("Inter")))
        font.setFamilies({QStringLiteral("Inter")});
    font.setPixelSize(interfacePixelSize);
    return font;
}

QFont QuarlendStyles::monospaceFont()
{
    QFont font;
    font.setFamilies(monospaceFamilyList);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(monospacePixelSize);
    return font;
}

QString QuarlendStyles::monospaceFamilies()
{
    QStringList quoted;
    for (const QString& family : monospaceFamilyList)
        quoted.append(u'"' + family + u'"');
    return quoted.join(QStringLiteral(", ")) + QStringLiteral(", monospace");
}

QIcon QuarlendStyles::icon(IconKey key, const QColor& colour)
{
    return icon(iconPath(key), colour);
}

QIcon QuarlendStyles::icon(const QPainterPath& path, const QColor& colour)
{
    return QIcon(new PathIconEngine(path, colour));
}

QPainterPath QuarlendStyles::iconPath(IconKey key)
{
    // Read once per icon on the window's thread: buttons with icons are made with every block of an answer.
    static QHash<int, QPainterPath> parsed;
    const auto known = parsed.constFind(int(key));
    if (known != parsed.cend())
        return *known;
    return *parsed.insert(int(key), parsePathData(pathData(key)));
}

QIcon QuarlendStyles::applicationIcon()
{
    return QIcon(QStringLiteral(":/quarlend/quarlend.svg"));
}

} // namespace quarlend::desktop
