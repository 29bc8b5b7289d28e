// The shared style classes and icons. Child widgets that the gallery's test reads pixels from carry an object
// name.
#include "style_gallery.h"

#include "desktop/widgets/selectable_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarlend::desktop::gallery {
namespace {

// Splits on spaces: "tag failed" gives the two classes tag and failed. Empty parts are dropped, so
// "" gives an empty list and not a list with one empty name.
QStringList classes(const char* names)
{
    return QString::fromLatin1(names).split(u' ', Qt::SkipEmptyParts);
}

// Returns the widget it was given with its own type, so that a widget can be made, styled and kept
// or added to a layout in one expression.
template <typename W>
W* styled(W* widget, const char* names)
{
    QuarlendStyles::setClasses(widget, classes(names));
    return widget;
}

// Without names the label still goes through setClasses(), with an empty list.
QLabel* label(const char* text, const char* names = "")
{
    return styled(new QLabel(QString::fromUtf8(text)), names);
}

// The frame takes ownership of the layout, but callers keep their pointer and go on adding
// children after this call. Only the margins are reset here; a spacing set on the layout
// beforehand stays, as the card sample relies on.
QFrame* frame(const char* names, QBoxLayout* layout)
{
    auto* frame = new QFrame;
    frame->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    return styled(frame, names);
}

// The classes go on the frame around the text; the label inside gets none of its own.
QFrame* tag(const char* text, const char* names)
{
    QFrame* out = frame(names, new QHBoxLayout);
    out->layout()->addWidget(new QLabel(QString::fromUtf8(text)));
    return out;
}

// A window of the gallery: the samples stacked with room around them.
QWidget* page(const std::initializer_list<QWidget*>& children, int margin = 16)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // The header and status bar samples pass a margin of 0, so their band runs to the window's
    // edges; the others keep the 16 pixels.
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(10);
    for (QWidget* child : children)
        layout->addWidget(child);
    // A lower bound for the adjustSize() in show(), which would otherwise make a page with little
    // in it as narrow as its content.
    page->setMinimumWidth(560);
    return page;
}

// Children keep their own height and are centred on the line. The stretch at the end takes the
// spare width, so they stay together at the left instead of being spread over the page.
QWidget* line(const std::initializer_list<QWidget*>& children, bool stretch = true)
{
    auto* out = new QWidget;
    auto* layout = new QHBoxLayout(out);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* child : children)
        layout->addWidget(child, 0, Qt::AlignVCenter);
    if (stretch)
        layout->addStretch();
    return out;
}

// The button has no text, only the icon; what it does is told by the tooltip.
QPushButton* iconButton(IconKey key, const char* tip)
{
    auto* button = new QPushButton;
    button->setIcon(QuarlendStyles::icon(key));
    button->setToolTip(QString::fromLatin1(tip));
    return styled(button, "icon");
}

} // namespace

QUARLEND_GALLERY_SAMPLE(header)
{
    // Made without a parent: frame() hands it to the band, and the menu and the account button are
    // added to it afterwards.
    auto* layout = new QHBoxLayout;
    QFrame* band = frame("header", layout);
    band->setObjectName(QStringLiteral("headerBand"));
    auto* menu = new QMenuBar;
    for (const char* title : {"&File", "&Edit", "&Run", "&Help"})
        menu->addMenu(QString::fromLatin1(title));
    layout->addWidget(menu, 0, Qt::AlignVCenter);
    // Pushes the account button to the right end of the band, away from the menu.
    layout->addStretch();
    auto* account = styled(new QPushButton(QStringLiteral("JS")), "account");
    layout->addWidget(account, 0, Qt::AlignVCenter);
    return page({band}, 0);
}

QUARLEND_GALLERY_SAMPLE(statusbar)
{
    auto* layout = new QHBoxLayout;
    QFrame* bar = frame("statusbar", layout);
    bar->setObjectName(QStringLiteral("statusBar"));
    layout->addWidget(new QLabel(QStringLiteral("Ready: 12 databases")));
    layout->addStretch();
    auto* assistant = new QToolButton;
    assistant->setIcon(QuarlendStyles::icon(IconKey::IconAssistant));
    assistant->setText(QStringLiteral("Assistant"));
    assistant->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    assistant->setCheckable(true);
    // Checked here, to show the toggle in its on state.
    assistant->setChecked(true);
    // An empty class list, the same as styled() gives the two buttons below for "".
    QuarlendStyles::setClasses(assistant, {});
    layout->addWidget(assistant);
    auto* settings = new QToolButton;
    settings->setIcon(QuarlendStyles::icon(IconKey::IconSettings));
    layout->addWidget(styled(settings, ""));
    layout->addWidget(styled(new QPushButton(QStringLiteral("Connect")), ""));
    return page({bar}, 0);
}

QUARLEND_GALLERY_SAMPLE(texts)
{
    // Kept in a variable, unlike the plain labels below, because it needs an object name.
    QLabel* muted = label("Last run 3 minutes ago on 12 databases", "muted");
    muted->setObjectName(QStringLiteral("mutedText"));
    QLabel* error = label("The server sqlprod01 could not be reached: the login timed out after 15 seconds "
                          "while waiting for the pre-login handshake.",
                          "error");
    error->setObjectName(QStringLiteral("errorText"));
    auto* selectable = styled(new SelectableLabel(QStringLiteral("Selectable muted text")), "muted");
    return page({label("Connection settings", "heading"), label("Ordinary text of a window"), muted, error,
                 label("DATABASE", "column"), selectable});
}

QUARLEND_GALLERY_SAMPLE(card)
{
    auto* layout = new QVBoxLayout;
    // Set before frame() is called, which clears the margins but leaves this distance between the
    // card's parts.
    layout->setSpacing(8);
    QFrame* card = frame("card", layout);
    layout->addWidget(label("ASSISTANT ANSWER", "column"));
    auto* answer = new QLabel(QStringLiteral("Add an index on Orders(CustomerId) to speed up the join."));
    // Lets the answer break over several lines instead of forcing the card to the width of the
    // whole sentence.
    answer->setWordWrap(true);
    layout->addWidget(answer);
    layout->addWidget(label("CREATE INDEX IX_Orders_CustomerId ON dbo.Orders (CustomerId);", "value"));
    layout->addWidget(line({iconButton(IconKey::IconCopy, "Copy"), iconButton(IconKey::IconClear, "Clear")}));
    return page({card});
}

QUARLEND_GALLERY_SAMPLE(tabs)
{
    auto* tabs = new QTabBar;
    for (const char* title : {"Script", "Results", "Messages"})
        tabs->addTab(QString::fromLatin1(title));
    // The middle tab is the current one, so the picture has an unselected tab on each side of it.
    tabs->setCurrentIndex(1);
    // Each tab keeps the width of its title rather than growing to fill the bar.
    tabs->setExpanding(false);
    return page({line({tabs})});
}

QUARLEND_GALLERY_SAMPLE(rows)
{
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    // The rows touch one another, so that what separates them in the picture is their own style.
    layout->setSpacing(0);
    // For each row: the database's name, the text of its tag, and the tag's classes.
    const char* databases[][3] = {{"sqlprod01 / Sales", "source", "tag source"},
                                  {"sqlprod02 / Sales (pointer over)", "differs", "tag differs"},
                                  {"sqlprod03 / Sales", "failed", "tag failed"}};
    for (const auto& [name, text, tagClasses] : databases) {
        auto* rowLayout = new QHBoxLayout;
        QFrame* row = frame("row", rowLayout);
        rowLayout->addWidget(new QLabel(QString::fromUtf8(name)));
        // Keeps the name at the left and moves the tag to the right end of the row.
        rowLayout->addStretch();
        rowLayout->addWidget(tag(text, tagClasses), 0, Qt::AlignVCenter);
        layout->addWidget(row);
        // The count includes the row just added: it is 1 after sqlprod01 and 2 after sqlprod02,
        // the row whose text says the pointer is over it. The attribute is set by hand because
        // show() moves the real pointer to the screen's corner.
        if (layout->count() == 2)
            row->setAttribute(Qt::WA_UnderMouse);
    }
    return page({label("TARGETS", "column"), list});
}

QUARLEND_GALLERY_SAMPLE(tags)
{
    // Made ahead of the line so that it can be given an object name; the other tags are made in
    // place.
    QFrame* failed = tag("failed", "tag failed");
    failed->setObjectName(QStringLiteral("failedTag"));
    return page({line({tag("plain", "tag"), tag("warn", "tag warn"), tag("differs", "tag differs"),
                       tag("source", "tag source"), tag("target", "tag target"), failed})});
}

QUARLEND_GALLERY_SAMPLE(values)
{
    // The same class is put on four kinds of widget, a label, a selectable label, a line edit and
    // a text box, so that their looks can be compared on one page.
    auto* edit = styled(new QLineEdit(QStringLiteral("Server=sqlprod01;Database=Sales")), "value");
    auto* script = styled(new QPlainTextEdit(QStringLiteral("SELECT name, state_desc\nFROM sys.databases;")), "value");
    // A text box asks for far more height than two lines of script need, so the height is fixed.
    // With the scroll bar off, none can appear in the picture if the text is a little too tall.
    script->setFixedHeight(72);
    script->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return page({label("TextBlock value: 2026-12-17 07:44:37.123", "value"),
                 styled(new SelectableLabel(QStringLiteral("SelectableLabel value: 0x1F2E3D4C")), "value"), edit,
                 script});
}

QUARLEND_GALLERY_SAMPLE(buttons)
{
    auto* accent = styled(new QPushButton(QStringLiteral("Run")), "accent");
    auto* plain = new QPushButton(QStringLiteral("Cancel"));
    auto* disabled = new QPushButton(QStringLiteral("Disabled"));
    // Disabled without a class: this is the look a plain button takes from its state alone.
    disabled->setEnabled(false);
    QWidget* icons = line({iconButton(IconKey::IconAssistant, "Assistant"), iconButton(IconKey::IconCopy, "Copy"),
                           iconButton(IconKey::IconClear, "Clear"), iconButton(IconKey::IconSettings, "Settings"),
                           iconButton(IconKey::IconPopOut, "Pop out"), iconButton(IconKey::IconDock, "Dock")});
    return page({line({accent, plain, disabled}), icons,
                 // Small buttons are 58 pixels wide, for a short word.
                 line({styled(new QPushButton(QStringLiteral("Edit")), "small"),
                       styled(new QPushButton(QStringLiteral("Test")), "small")})});
}

QUARLEND_GALLERY_SAMPLE(icons)
{
    auto* grid = new QWidget;
    // Despite its variable's name the arrangement is a single row, with one cell per icon.
    auto* layout = new QHBoxLayout(grid);
    layout->setSpacing(16);
    const std::pair<IconKey, const char*> icons[] = {
        {IconKey::IconAssistant, "Assistant"}, {IconKey::IconCopy, "Copy"},      {IconKey::IconClear, "Clear"},
        {IconKey::IconSettings, "Settings"},   {IconKey::IconPopOut, "Pop out"}, {IconKey::IconDock, "Dock"}};
    for (const auto& [key, name] : icons) {
        auto* cell = new QWidget;
        auto* cellLayout = new QVBoxLayout(cell);
        auto* image = new QLabel;
        // The icon is drawn into a picture of at most 48 by 48 and shown by a label, so no
        // button's style or state has a part in how it looks.
        image->setPixmap(QuarlendStyles::icon(key).pixmap(48, 48));
        cellLayout->addWidget(image, 0, Qt::AlignHCenter);
        cellLayout->addWidget(label(name, "muted"), 0, Qt::AlignHCenter);
        layout->addWidget(cell);
    }
    return page({grid});
}

} // namespace quarlend::desktop::gallery
