/*
 * Shows the tool's name, version and note with a web site link and a support link. Each link
 * button starts a detached coroutine that hands its address to the desktop and, if that fails,
 * fills the hidden error label and fits the window again. The version is read from the running
 * application by a static method that needs no window, so other code can use it too.
 */
#include "desktop/dialogs/about_window.h"

#include "core/quarlend_links.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/desktop_launcher.h"
#include "desktop/widgets/fixed_width.h"
#include "platform/fire_and_forget.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVersionNumber>

namespace quarlend::desktop {

namespace {

constexpr int windowWidth = 480;

// Plain text is forced because QLabel otherwise guesses the format and could show the caller's
// name or note as markup.
QLabel* textLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// A link drawn as a flat button: reachable with the keyboard, and it opens its target in the desktop's own
// browser or mail program.
QPushButton* AboutWindow::linkButton(const QString& name, const QString& text, const QUrl& target, QWidget* parent)
{
    auto* link = new QPushButton(text, parent);
    link->setObjectName(name);
    link->setFlat(true);
    // Keeps Enter for the Close button when a link has the focus; Space still presses the link.
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    // The lambda copies the address and the text, because both parameters may refer to temporaries
    // that are gone by the time of the click. With the window as context object, the connection
    // ends when the window is destroyed.
    connect(link, &QPushButton::clicked, this,
            [this, target, text] { platform::startDetached(openLinkAsync(target, text)); });
    return link;
}

// The parameters are values so that they live in the coroutine across the wait. The shown text,
// not the address, is what a failure message is given to name the target.
QCoro::Task<> AboutWindow::openLinkAsync(QUrl target, QString shown)
{
    // Turns null if the window is destroyed during the wait. The members used below are valid only
    // after it has been checked.
    QPointer<AboutWindow> self(this);
    const std::optional<QString> failure =
        co_await DesktopLauncher::whyNotOpened(DesktopLauncher::openAsync(target), shown);
    // The window may be gone by the launcher's answer.
    if (!self || !failure)
        co_return;
    // Text and visibility come before the fit, because a hidden label takes no room in the layout.
    errorText_->setText(*failure);
    errorText_->show();
    fixAtWidth(this, windowWidth);
}

std::optional<QString> AboutWindow::threePartVersion()
{
    const QVersionNumber version = QVersionNumber::fromString(QCoreApplication::applicationVersion());
    // Null means that no number was found at the start, as with an empty version or one that
    // begins with a letter.
    if (version.isNull())
        return std::nullopt;
    return QStringLiteral("%1.%2.%3")
        .arg(version.majorVersion())
        .arg(version.minorVersion())
        .arg(version.microVersion());
}

AboutWindow::AboutWindow(const QString& toolName, const QString& note, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About ") + toolName);
    // Read once for both the version line and the mail subject, which treat a missing version
    // differently: the line says "unknown", the subject leaves it out.
    const std::optional<QString> version = threePartVersion();

    auto* nameText = textLabel(QStringLiteral("NameText"), toolName, this);
    nameText->setWordWrap(true);
    QuarlendStyles::setClasses(nameText, {QStringLiteral("heading")});

    auto* versionText =
        textLabel(QStringLiteral("VersionText"), QStringLiteral("Version ") + version.value_or(QStringLiteral("unknown")),
                  this);
    QuarlendStyles::setClasses(versionText, {QStringLiteral("muted")});

    auto* noteText = textLabel(QStringLiteral("NoteText"), note, this);
    noteText->setWordWrap(true);
    noteText->setContentsMargins(0, 4, 0, 0);

    auto* links = new QWidget(this);
    auto* grid = new QGridLayout(links);
    grid->setContentsMargins(0, 4, 0, 0);
    grid->setHorizontalSpacing(12);
    // The link column takes the spare width, so the captions stay as narrow as their text.
    grid->setColumnStretch(1, 1);
    auto* websiteLabel = textLabel(QString(), QStringLiteral("Website"), links);
    auto* supportLabel = textLabel(QString(), QStringLiteral("Support"), links);
    QuarlendStyles::setClasses(websiteLabel, {QStringLiteral("muted")});
    QuarlendStyles::setClasses(supportLabel, {QStringLiteral("muted")});
    // For a tool named Tool at version 1.4.2 the subject is "Tool 1.4.2".
    const QString subject = toolName + QLatin1Char(' ') + version.value_or(QString());
    grid->addWidget(websiteLabel, 0, 0, Qt::AlignVCenter);
    // The text on the button and the address it opens are separate values. The left alignment
    // keeps the button at its natural width, so the empty space beside it is not clickable.
    grid->addWidget(linkButton(QStringLiteral("WebsiteLink"), core::QuarlendLinks::websiteText(),
                               QUrl(core::QuarlendLinks::website()), links),
                    0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(supportLabel, 1, 0, Qt::AlignVCenter);
    grid->addWidget(linkButton(QStringLiteral("SupportLink"), core::QuarlendLinks::supportAddress(),
                               QUrl(core::QuarlendLinks::supportMail(subject)), links),
                    1, 1, Qt::AlignLeft | Qt::AlignVCenter);

    // Created after the links that write to it, which works because no click can arrive before the
    // constructor has returned to the event loop.
    errorText_ = textLabel(QStringLiteral("ErrorText"), QString(), this);
    errorText_->setWordWrap(true);
    errorText_->hide();
    QuarlendStyles::setClasses(errorText_, {QStringLiteral("error")});

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    QuarlendStyles::setClasses(close, {QStringLiteral("accent")});
    close->setDefault(true); // Escape rejects the dialog, which closes it too
    connect(close, &QPushButton::clicked, this, &AboutWindow::onClose);
    auto* closeRow = new QHBoxLayout;
    closeRow->setContentsMargins(0, 6, 0, 0);
    closeRow->addStretch(1);
    closeRow->addWidget(close);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(10);
    stack->addWidget(nameText);
    stack->addWidget(versionText);
    stack->addWidget(noteText);
    stack->addWidget(links);
    stack->addWidget(errorText_);
    stack->addLayout(closeRow);

    // The links come earlier in tab order, so without this one of them would start with the focus.
    close->setFocus();
    // Done last, once the layout holds everything; the hidden error label adds no height yet.
    fixAtWidth(this, windowWidth);
}

void AboutWindow::onClose()
{
    accept();
}

} // namespace quarlend::desktop
