/*
 * Gives widgets style classes, shows them in a small window and reads back what the styles made of
 * them: painted pixels, margins, palettes, fonts and sizes. QuarlendStyles::apply sets one theme
 * for the whole application, and setClasses gives a widget the names that the rules match. Many
 * tests are tables in which several classes meet and one rule has to win. The order within a case
 * matters: add the widget, set its classes, show the window, then measure. Translucent colours are
 * compared after blending them over the window colour, as they appear on the screen.
 */
#include "desktop/styles/quarlend_styles.h"

#include "desktop/widgets/selectable_label.h"

#include <QApplication>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace quarlend::desktop {
namespace {

// Turns "row tag" into two class names; an empty string gives an empty list, so "" in a table
// means a widget without classes.
QStringList split(const char* classes)
{
    return QString::fromLatin1(classes).split(u' ', Qt::SkipEmptyParts);
}

// A window that holds what a test styles, so that descendant rules and the window background apply.
class StyledWindow {
public:
    StyledWindow()
    {
        window_.setLayout(new QHBoxLayout);
        window_.setAutoFillBackground(true);
    }

    // The frame gets a layout of its own, so it can be passed as the parent of later widgets.
    QFrame* frame(const char* classes, QWidget* parent = nullptr)
    {
        auto* frame = new QFrame;
        frame->setLayout(new QHBoxLayout);
        add(frame, classes, parent);
        return frame;
    }

    // A parent passed here must have a layout, as one made by frame() has.
    template <typename W>
    W* widget(const char* classes, QWidget* parent = nullptr)
    {
        auto* widget = new W;
        add(widget, classes, parent);
        return widget;
    }

    // Shown, laid out and polished.
    void show()
    {
        window_.resize(400, 120);
        window_.show();
        // Applies the geometry now, without waiting for the event loop, so sizes and pixels can be
        // read as soon as show() returns.
        window_.layout()->activate();
    }

    // The point is in the widget's own coordinates. The whole window is painted and then sampled,
    // so translucent colours and cut-off corners come out over the real background. The painting
    // is done anew on every call, which is why a change of theme is seen without further steps.
    QColor pixelAt(QWidget* widget, QPoint point)
    {
        const QImage image = window_.grab().toImage();
        return image.pixelColor(widget->mapTo(&window_, point));
    }

    QColor centre(QWidget* widget) { return pixelAt(widget, widget->rect().center()); }

private:
    void add(QWidget* widget, const char* classes, QWidget* parent)
    {
        QWidget* into = parent ? parent : &window_;
        into->layout()->addWidget(widget);
        // Set after the widget has joined its parent, so its ancestors are already in place when
        // the classes arrive.
        QuarlendStyles::setClasses(widget, split(classes));
    }

    QWidget window_;
};

// What a translucent colour of the table looks like over the window of the theme.
QColor drawn(ColourKey key, Theme theme)
{
    const QColor top = QuarlendStyles::colour(key, theme);
    const QColor under = QuarlendStyles::colour(ColourKey::Window, theme);
    // Plain alpha blending, channel by channel. For instance, black at alpha 0.4 over a white
    // window gives 0 * 0.4 + 255 * 0.6 = 153, and an opaque colour comes out unchanged.
    const double a = top.alphaF();
    return QColor(qRound(top.red() * a + under.red() * (1 - a)), qRound(top.green() * a + under.green() * (1 - a)),
                  qRound(top.blue() * a + under.blue() * (1 - a)));
}

// Colours compared as drawn: antialiasing and blending may be one step off.
::testing::AssertionResult near(const QColor& actual, const QColor& expected)
{
    // Alpha is not compared, since a colour sampled from a window has already been blended.
    if (std::abs(actual.red() - expected.red()) <= 1 && std::abs(actual.green() - expected.green()) <= 1
        && std::abs(actual.blue() - expected.blue()) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " instead of " << expected.name().toStdString();
}

class QuarlendStylesTest : public ::testing::Test {
protected:
    // The theme belongs to the application, not to a test. It is set to Light both before and
    // after, so a test that switches to Dark leaves nothing behind for the next one.
    void SetUp() override { QuarlendStyles::apply(*qApp, Theme::Light); }
    void TearDown() override { QuarlendStyles::apply(*qApp, Theme::Light); }
};

TEST_F(QuarlendStylesTest, AddingAClassKeepsTheOthersAndAddsNoTwin)
{
    QLabel label;
    QuarlendStyles::setClasses(&label, {QStringLiteral("tag")});
    QuarlendStyles::addClass(&label, QStringLiteral("failed"));
    // The same class is added a second time on purpose: the list must keep one entry, and "tag"
    // must stay in front.
    QuarlendStyles::addClass(&label, QStringLiteral("failed"));
    EXPECT_EQ(label.property("class").toStringList(), (QStringList{QStringLiteral("tag"), QStringLiteral("failed")}));
}

// Translucent entries of the colour table drawn over the window give the opaque roles.
TEST_F(QuarlendStylesTest, PaletteHoldsTheThemeColoursForEveryGroup)
{
    struct Case {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        QRgb light;
        QRgb dark;
    };
    // The rows vary the group as well as the role, so a colour set for the active group alone
    // would fail on the inactive and disabled rows.
    const Case cases[] = {
        {QPalette::Active, QPalette::Window, 0xFFFFFF, 0x1F1F1F},
        {QPalette::Inactive, QPalette::WindowText, 0x000000, 0xFFFFFF},
        {QPalette::Active, QPalette::Text, 0x000000, 0xFFFFFF},
        {QPalette::Active, QPalette::ButtonText, 0x000000, 0xFFFFFF},
        {QPalette::Disabled, QPalette::WindowText, 0x999999, 0x797979},
        {QPalette::Disabled, QPalette::Text, 0x999999, 0x797979},
        {QPalette::Disabled, QPalette::ButtonText, 0x999999, 0x797979},
        {QPalette::Active, QPalette::Base, 0xFFFFFF, 0x171717},
        {QPalette::Inactive, QPalette::AlternateBase, 0xF7F7F7, 0x262626},
        {QPalette::Active, QPalette::Button, 0xCCCCCC, 0x4C4C4C},
        {QPalette::Disabled, QPalette::Button, 0xE6E6E6, 0x333333},
        {QPalette::Active, QPalette::Highlight, 0x0078D7, 0x0078D7},
        {QPalette::Disabled, QPalette::HighlightedText, 0xFFFFFF, 0xFFFFFF},
        {QPalette::Active, QPalette::PlaceholderText, 0x666666, 0xA5A5A5},
        {QPalette::Active, QPalette::Link, 0x0078D7, 0x76B9ED},
        {QPalette::Active, QPalette::LinkVisited, 0x0078D7, 0x76B9ED},
        {QPalette::Active, QPalette::ToolTipBase, 0xF2F2F2, 0x2B2B2B},
        {QPalette::Active, QPalette::ToolTipText, 0x000000, 0xFFFFFF},
        {QPalette::Active, QPalette::Light, 0xFFFFFF, 0x4C4C4C},
        {QPalette::Active, QPalette::Midlight, 0xF2F2F2, 0x2B2B2B},
        {QPalette::Active, QPalette::Mid, 0xCCCCCC, 0x4C4C4C},
        {QPalette::Active, QPalette::Dark, 0x999999, 0x171717},
        {QPalette::Inactive, QPalette::Shadow, 0x666666, 0x000000},
    };
    const QPalette light = QuarlendStyles::palette(Theme::Light);
    const QPalette dark = QuarlendStyles::palette(Theme::Dark);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.group << " role " << c.role);
        // Exact, unlike the pixel checks. QColor made from a QRgb is opaque, so a role left
        // translucent fails even if its red, green and blue are right.
        EXPECT_EQ(light.color(c.group, c.role), QColor(c.light));
        EXPECT_EQ(dark.color(c.group, c.role), QColor(c.dark));
    }
}

TEST_F(QuarlendStylesTest, ApplyingSetsTheInterfaceFontAndPalette)
{
    QuarlendStyles::apply(*qApp, Theme::Dark);
    EXPECT_EQ(QuarlendStyles::current(), Theme::Dark);
    // family() returns the name that was asked for, so this passes whether or not the font is
    // installed.
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Inter"));
    EXPECT_EQ(QApplication::font().pixelSize(), 14);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x1F1F1F));
}

// The later rule wins over an earlier one that sets the same background, hover included.
TEST_F(QuarlendStylesTest, FramesPaintTheBackgroundOfTheWinningRule)
{
    struct Case {
        const char* classes;
        bool hovered;
        ColourKey expected;
    };
    // The order of the rules decides, not the order of the class names: "tag failed warn" is red
    // and "tag source warn" is green, though "tag warn" alone is amber. A hovered "row tag" keeps
    // the tag's colour, so the hover rule of the row has to come before the tag's.
    const Case cases[] = {
        {"header", false, ColourKey::SystemControlBackgroundChromeMediumLowBrush},
        {"row", false, ColourKey::Window},
        {"row", true, ColourKey::SystemControlBackgroundChromeMediumLowBrush},
        {"tag", false, ColourKey::SystemControlForegroundBaseLowBrush},
        {"row tag", true, ColourKey::SystemControlForegroundBaseLowBrush},
        {"tag warn", false, ColourKey::BadgeAmber},
        {"tag differs", false, ColourKey::BadgeAmber},
        {"tag source", false, ColourKey::BadgeGreen},
        {"tag target", false, ColourKey::BadgeRed},
        {"tag failed", false, ColourKey::BadgeRed},
        {"row tag failed", true, ColourKey::BadgeRed},
        {"tag failed warn", false, ColourKey::BadgeRed},
        {"tag source warn", false, ColourKey::BadgeGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classes);
        StyledWindow window;
        QFrame* frame = window.frame(c.classes);
        // Large enough that the centre pixel is away from borders and rounded corners.
        frame->setFixedSize(60, 24);
        // The style takes hovering from this attribute, so no real mouse pointer is needed. It is
        // set before the window is painted.
        if (c.hovered)
            frame->setAttribute(Qt::WA_UnderMouse);
        window.show();
        EXPECT_TRUE(near(window.centre(frame), drawn(c.expected, Theme::Light)));
    }
}

// The round account button is an accent button while someone is signed in.
TEST_F(QuarlendStylesTest, ButtonsPaintTheBackgroundOfTheWinningRule)
{
    struct Case {
        const char* classes;
        ColourKey expected;
    };
    // The last two rows hold the same classes in both orders and must give the same result.
    const Case cases[] = {
        {"", ColourKey::ButtonBackground},
        {"accent", ColourKey::AccentButton},
        {"account", ColourKey::ButtonBackground},
        {"account accent", ColourKey::AccentButton},
        {"accent account", ColourKey::AccentButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classes);
        StyledWindow window;
        auto* button = window.widget<QPushButton>(c.classes);
        window.show();
        // The button has no text, so its centre pixel is background and not part of a letter.
        EXPECT_TRUE(near(window.centre(button), drawn(c.expected, Theme::Light)));
    }
}

TEST_F(QuarlendStylesTest, FramesTakePaddingAndBordersOfTheWinningRule)
{
    struct Case {
        const char* classes;
        QMargins expected; // padding plus border plus margin
    };
    // The tag's 14 on the left is a margin of 8 plus the 6 it also has on the right. A "card row"
    // takes the row's insets, not the card's 17. A "row tag" has the tag's insets but one more at
    // the bottom, as a row has.
    const Case cases[] = {
        {"header", {4, 4, 12, 5}},
        {"statusbar", {12, 4, 12, 3}},
        {"card", {17, 17, 17, 17}},
        {"row", {12, 6, 12, 7}},
        {"tag", {14, 1, 6, 1}},
        {"card row", {12, 6, 12, 7}},
        {"row tag", {14, 1, 6, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classes);
        StyledWindow window;
        QFrame* frame = window.frame(c.classes);
        window.show();
        EXPECT_EQ(frame->contentsMargins(), c.expected);
    }
}

// Content insets of a push button: its padding.
QMargins padding(QPushButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    // A fixed rectangle makes the result independent of the size the layout gave the button.
    option.rect = QRect(0, 0, 100, 60);
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // QRect::right() and bottom() are the last pixel inside, so the edges of a 100 by 60 rectangle
    // are 99 and 59. Contents from 9 to 90 thus give 9 on either side.
    return {contents.left(), contents.top(), 99 - contents.right(), 59 - contents.bottom()};
}

TEST_F(QuarlendStylesTest, ButtonsTakeThePaddingOfTheWinningRule)
{
    struct Case {
        const char* classes;
        bool checkable;
        bool inStatusBar;
        QMargins expected; // padding plus the button's border of 1, which the round account button has not
    };
    // Without a border, the account button in the status bar shows the bare padding of 8 and 1,
    // where a plain button there has 9 and 2. In the same way "account icon" has 5 where "icon"
    // has 6. "small" beats both the status bar and "icon".
    const Case cases[] = {
        {"", false, true, {9, 2, 9, 2}},
        {"", true, true, {9, 2, 9, 2}},
        {"icon", false, true, {6, 6, 6, 6}},
        {"icon", false, false, {6, 6, 6, 6}},
        // A toggle is no Button.icon: it keeps the status bar's padding.
        {"icon", true, true, {9, 2, 9, 2}},
        {"small", false, true, {9, 4, 9, 4}},
        {"icon small", false, false, {9, 4, 9, 4}},
        {"account", false, false, {0, 0, 0, 0}},
        {"account", false, true, {8, 1, 8, 1}},
        {"account icon", false, false, {5, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.classes << (c.checkable ? " checkable" : "")
                                        << (c.inStatusBar ? " in the status bar" : ""));
        StyledWindow window;
        QWidget* parent = c.inStatusBar ? window.frame("statusbar") : nullptr;
        auto* button = new QPushButton(QStringLiteral("Run"));
        // Whether the button is checkable takes part in choosing the rule, so it is settled before
        // the classes are set and the window is shown.
        button->setCheckable(c.checkable);
        (parent ? parent : window.frame(""))->layout()->addWidget(button);
        QuarlendStyles::setClasses(button, split(c.classes));
        window.show();
        EXPECT_EQ(padding(button), c.expected);
    }
}

TEST_F(QuarlendStylesTest, ButtonClassesFixSizesAndIconSizes)
{
    StyledWindow window;
    auto* account = window.widget<QPushButton>("account");
    auto* small = window.widget<QPushButton>("small");
    auto* icon = window.widget<QToolButton>("icon");
    auto* plain = window.widget<QToolButton>("");
    // No rule fixes the icon size of a plain tool button, so this 20 must survive the styling.
    plain->setIconSize(QSize(20, 20));
    QFrame* statusBar = window.frame("statusbar");
    auto* toggle = new QToolButton;
    toggle->setCheckable(true);
    // The same 20 on a toggle in the status bar must be overridden with 14, although the toggle
    // has no class.
    toggle->setIconSize(QSize(20, 20));
    statusBar->layout()->addWidget(toggle);
    auto* statusButton = new QPushButton(QStringLiteral("Connect"));
    statusBar->layout()->addWidget(statusButton);
    window.show();

    // The status bar's smaller font reaches both kinds of button inside it, while the small button
    // outside it keeps the application's 14.
    EXPECT_EQ(statusButton->font().pixelSize(), 12);
    EXPECT_EQ(toggle->font().pixelSize(), 12);
    EXPECT_EQ(small->font().pixelSize(), 14);

    EXPECT_EQ(account->size(), QSize(34, 34));
    EXPECT_EQ(small->width(), 58);
    EXPECT_EQ(statusBar->minimumHeight(), 28);
    EXPECT_EQ(icon->iconSize(), QSize(14, 14));
    EXPECT_EQ(toggle->iconSize(), QSize(14, 14));
    EXPECT_EQ(plain->iconSize(), QSize(20, 20));
}

// A label's colour and size from the rule that wins; selectable labels only from their own rules.
TEST_F(QuarlendStylesTest, LabelsTakeColourAndSizeOfTheWinningRule)
{
    struct Case {
        const char* frameClasses; // "" for none
        const char* labelClasses;
        bool selectable;
        ColourKey colour;
        int pixelSize;
    };
    using enum ColourKey;
    // Inside a tag the size is 11 whatever class the label has, and a coloured tag also decides
    // the text colour: black on amber, white on green and red. Outside, "column" wins over
    // "muted", "error" and "heading" in both colour and size, and "error" wins over "muted". The
    // selectable rows stay at 14 and react to "muted" alone, even within a tag.
    const Case cases[] = {
        {"", "", false, SystemBaseHighColor, 14},
        {"", "heading", false, SystemBaseHighColor, 20},
        {"", "muted", false, SystemControlForegroundBaseMediumBrush, 14},
        {"", "muted column", false, SystemControlForegroundBaseMediumBrush, 12},
        {"", "error column", false, SystemControlForegroundBaseMediumBrush, 12},
        {"", "error muted", false, SystemControlErrorTextForegroundBrush, 14},
        {"", "heading column", false, SystemControlForegroundBaseMediumBrush, 12},
        {"tag", "heading", false, SystemBaseHighColor, 11},
        {"tag", "column", false, SystemControlForegroundBaseMediumBrush, 11},
        {"tag warn", "muted", false, BadgeBlack, 11},
        {"tag differs", "", false, BadgeBlack, 11},
        {"tag source", "error", false, BadgeWhite, 11},
        {"tag target", "", false, BadgeWhite, 11},
        {"tag failed", "column", false, BadgeWhite, 11},
        {"tag warn failed", "", false, BadgeWhite, 11},
        {"", "muted", true, SystemControlForegroundBaseMediumBrush, 14},
        {"", "error", true, SystemBaseHighColor, 14},
        {"", "heading", true, SystemBaseHighColor, 14},
        {"", "muted column", true, SystemControlForegroundBaseMediumBrush, 14},
        {"tag failed", "", true, SystemBaseHighColor, 14},
        {"tag failed", "muted", true, SystemControlForegroundBaseMediumBrush, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "label " << c.labelClasses << (c.selectable ? " (selectable)" : "")
                                        << " in frame " << c.frameClasses);
        StyledWindow window;
        QWidget* frame = window.frame(c.frameClasses);
        // A SelectableLabel is a QLabel too, so rules for plain labels would reach it unless they
        // leave it out; the selectable rows check that they do.
        QLabel* label = c.selectable ? new SelectableLabel(QStringLiteral("Text")) : new QLabel(QStringLiteral("Text"));
        frame->layout()->addWidget(label);
        QuarlendStyles::setClasses(label, split(c.labelClasses));
        window.show();
        // Compared with the table's own entry and not with drawn(), because the palette holds the
        // colour before it is blended.
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QuarlendStyles::colour(c.colour, Theme::Light));
        EXPECT_EQ(label->font().pixelSize(), c.pixelSize);
    }
}

TEST_F(QuarlendStylesTest, ErrorTextsWrapAndOnlyPlainLabelsAreMadeTo)
{
    StyledWindow window;
    auto* error = window.widget<QLabel>("error");
    auto* selectable = window.widget<SelectableLabel>("error");
    window.show();
    EXPECT_TRUE(error->wordWrap());
    // The same class on a selectable label leaves its wrapping as it was.
    EXPECT_FALSE(selectable->wordWrap());
}

TEST_F(QuarlendStylesTest, ValueTextsAreMonospacedOnEveryTextType)
{
    StyledWindow window;
    QWidget* widgets[] = {window.widget<QLabel>("value"), window.widget<SelectableLabel>("value"),
                          window.widget<QLineEdit>("value"), window.widget<QPlainTextEdit>("value")};
    auto* plain = window.widget<QLabel>("");
    // A second class next to "value" must not take the fixed-width font away.
    auto* selectableHeading = window.widget<SelectableLabel>("value heading");
    window.show();
    for (QWidget* widget : widgets) {
        SCOPED_TRACE(widget->metaObject()->className());
        // QFontInfo describes the font that was really found, not the one requested, so the
        // machine running the test needs a fixed-width font.
        EXPECT_TRUE(QFontInfo(widget->font()).fixedPitch());
    }
    EXPECT_FALSE(QFontInfo(plain->font()).fixedPitch());
    EXPECT_TRUE(QFontInfo(selectableHeading->font()).fixedPitch());
}

// Corners: 4 for buttons and boxes, 8 for tags, 6 for cards. A corner pixel shows the window through the
// rounding; a pixel as far in along the middle of an edge shows the widget.
TEST_F(QuarlendStylesTest, CornersAreRoundedByTheRadiusOfTheirKind)
{
    StyledWindow window;
    auto* button = window.widget<QPushButton>("");
    button->setFixedSize(80, 30);
    auto* edit = window.widget<QLineEdit>("");
    edit->setFixedSize(80, 30);
    QFrame* tag = window.frame("tag");
    tag->setFixedSize(60, 24);
    QFrame* card = window.frame("card");
    card->setFixedSize(60, 60);
    window.show();
    const QColor white = drawn(ColourKey::Window, Theme::Light);
    struct Case {
        const char* name;
        QWidget* widget;
        QPoint corner;
        QPoint edge;
        QColor edgeColour;
    };
    // The points are relative to the widget. A tag starts 8 pixels in because of its left margin,
    // so {8 + 1, 1} is one pixel inside its corner, still beyond a rounding of 8. Its partner {8 +
    // 1, 12} is just as far in, at half the height of 24. The button is sampled one pixel in, past
    // its border.
    const Case cases[] = {
        {"button", button, {0, 0}, {1, 15}, QColor(0xCCCCCC)},
        {"line edit", edit, {0, 0}, {0, 15}, drawn(ColourKey::SystemBaseMediumLowColor, Theme::Light)},
        {"tag", tag, {8 + 1, 1}, {8 + 1, 12}, drawn(ColourKey::SystemControlForegroundBaseLowBrush, Theme::Light)},
        {"card", card, {0, 0}, {0, 30}, drawn(ColourKey::SystemControlForegroundBaseLowBrush, Theme::Light)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(near(window.pixelAt(c.widget, c.corner), white));
        EXPECT_TRUE(near(window.pixelAt(c.widget, c.edge), c.edgeColour));
    }
}

TEST_F(QuarlendStylesTest, TabsAreTallAndTheSelectedOneIsUnderlinedInTheAccentColour)
{
    StyledWindow window;
    auto* tabs = window.widget<QTabBar>("");
    tabs->addTab(QStringLiteral("Script"));
    tabs->addTab(QStringLiteral("Results"));
    // The second tab is selected, so the first one serves as the tab without an underline.
    tabs->setCurrentIndex(1);
    window.show();
    const QRect selected = tabs->tabRect(1);
    const QRect other = tabs->tabRect(0);
    EXPECT_GE(selected.height(), 40);
    const QColor accent = QuarlendStyles::colour(ColourKey::SystemControlHighlightAccentBrush, Theme::Light);
    // tabRect is in the tab bar's coordinates, as pixelAt expects. The middle of the lowest pixel
    // row is where the underline must be.
    EXPECT_TRUE(near(window.pixelAt(tabs, {selected.center().x(), selected.bottom()}), accent));
    EXPECT_TRUE(near(window.pixelAt(tabs, {other.center().x(), other.bottom()}), drawn(ColourKey::Window, Theme::Light)));
}

// Theme keys follow the theme; badges stay the same.
TEST_F(QuarlendStylesTest, SwitchingThemesChangesThemeColoursButNotBadges)
{
    StyledWindow window;
    QFrame* header = window.frame("header");
    header->setFixedSize(60, 24);
    QFrame* tag = window.frame("tag failed");
    tag->setFixedSize(60, 24);
    QFrame* plainTag = window.frame("tag");
    plainTag->setFixedSize(60, 24);
    auto* muted = window.widget<QLabel>("muted");
    auto* badgeText = new QLabel(QStringLiteral("failed"));
    tag->layout()->addWidget(badgeText);
    window.show();

    // Dark comes first because SetUp has already applied Light; this way both passes are a real
    // change of theme.
    for (Theme theme : {Theme::Dark, Theme::Light}) {
        SCOPED_TRACE(theme == Theme::Dark ? "dark" : "light");
        // The window stays open and its widgets are not touched, so new colours must reach widgets
        // that were styled before.
        QuarlendStyles::apply(*qApp, theme);
        EXPECT_TRUE(near(window.centre(header), QuarlendStyles::colour(ColourKey::SystemControlBackgroundChromeMediumLowBrush, theme)));
        EXPECT_TRUE(near(window.centre(plainTag), drawn(ColourKey::SystemControlForegroundBaseLowBrush, theme)));
        // The label covers the middle of this tag, so the pixel is taken from the padding: x = 12
        // lies between the margin, which ends at 8, and the contents, which begin at 14.
        EXPECT_TRUE(near(window.pixelAt(tag, {12, 2}), QColor(0xD64545)));
        EXPECT_EQ(muted->palette().color(QPalette::WindowText),
                  QuarlendStyles::colour(ColourKey::SystemControlForegroundBaseMediumBrush, theme));
        EXPECT_EQ(badgeText->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
    // Guards the loop above: if both themes had the same colour, the header check would pass
    // without any switching.
    EXPECT_NE(QuarlendStyles::colour(ColourKey::SystemControlBackgroundChromeMediumLowBrush, Theme::Dark),
              QuarlendStyles::colour(ColourKey::SystemControlBackgroundChromeMediumLowBrush, Theme::Light));
}

// Counts the restyling events a widget gets.
class RestyleCount : public QObject {
public:
    // Grows by one for each matching event and is not reset, so a test compares it before and
    // after a step.
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // Style, palette and font changes all count, whether they were sent to the widget or to
        // the application, so restyling is noticed whichever way it is done.
        if (type == QEvent::StyleChange || type == QEvent::PaletteChange || type == QEvent::FontChange ||
            type == QEvent::ApplicationPaletteChange || type == QEvent::ApplicationFontChange)
            ++count;
        // False lets the event go on to the widget, so watching does not change how it is
        // restyled.
        return false;
    }
};

// The desktop's answer and every settings save apply the theme again, mostly the one in force: that restyles
// no widget, while another theme restyles them all.
// A menu bar too narrow for its menus shows this arrow; the style's own picture is dark on either theme.
TEST_F(QuarlendStylesTest, TheMenuBarOverflowArrowsAreDrawnInTheThemeTextColour)
{
    for (const Theme theme : {Theme::Light, Theme::Dark}) {
        QuarlendStyles::apply(*qApp, theme);
        const QColor text = QuarlendStyles::colour(ColourKey::SystemBaseHighColor, theme);
        for (const QStyle::StandardPixmap arrow :
             {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
            // Asked of the application's style, so this covers the picture that widgets get when
            // they request the arrow by its standard name.
            const QImage image = qApp->style()->standardIcon(arrow).pixmap(24, 24).toImage();
            int inText = 0;
            int other = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // Pixels along the edges are blended with transparency, which can shift their
                    // colour by rounding. Only fully opaque ones are judged.
                    if (pixel.alpha() < 255)
                        continue;
                    (pixel == text ? inText : other)++;
                }
            }
            // Without a minimum, an empty picture would pass the check for other colours below.
            EXPECT_GT(inText, 10) << int(theme) << ' ' << int(arrow);
            EXPECT_EQ(other, 0) << int(theme) << ' ' << int(arrow);
        }
    }
}

TEST_F(QuarlendStylesTest, ApplyingTheThemeInForceRestylesNothing)
{
    StyledWindow window;
    auto* label = window.widget<QLabel>("muted");
    window.show();
    RestyleCount restyles;
    // Installed after show(), so the events of the first styling are not counted.
    label->installEventFilter(&restyles);

    QuarlendStyles::apply(*qApp, Theme::Light);
    // SetUp has already applied Light, so this second call must not send the label a single
    // restyling event.
    EXPECT_EQ(restyles.count, 0);

    QuarlendStyles::apply(*qApp, Theme::Dark);
    // Also proves that the filter sees restyling at all, without which the zero above would mean
    // nothing.
    EXPECT_GT(restyles.count, 0);
    EXPECT_EQ(label->palette().color(QPalette::WindowText),
              QuarlendStyles::colour(ColourKey::SystemControlForegroundBaseMediumBrush, Theme::Dark));
}

// A server's message such as "<b>deadlock</b>" is shown with its angle brackets, as the server sent it.
TEST(SelectableLabelTest, ShowsMarkupAsTheCharactersItIs)
{
    // Both pairs of tags add width when shown as characters and none when read as markup, so the
    // size hint tells the two apart without painting.
    const QString message = QStringLiteral("<b>deadlock</b> on <i>Sales</i>");
    SelectableLabel selectable(message);
    QLabel plain(message);
    plain.setTextFormat(Qt::PlainText);
    QLabel rich(message);
    rich.setTextFormat(Qt::RichText);
    // Matches the label that measures the tags as text; the next line makes sure that the rich
    // label really measures differently, or this match would prove nothing.
    EXPECT_EQ(selectable.sizeHint(), plain.sizeHint());
    EXPECT_NE(selectable.sizeHint(), rich.sizeHint());
}

} // namespace
} // namespace quarlend::desktop
