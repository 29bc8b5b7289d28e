/*
 * Shows a crash report in a read-only box and lets the user copy it, write to support or open the
 * logs folder. The constructor builds the widgets and picks the wording for a failure just now or
 * in an earlier run. The mail and logs buttons each start a detached coroutine that waits for the
 * desktop's answer, and both it and the copy button report through one status label. That label
 * starts hidden, and the window is fitted again whenever it gets text.
 */
#include "desktop/crash/crash_window.h"

#include "core/quarlend_links.h"
#include "desktop/dialogs/about_window.h"
#include "desktop/settings/logs_folder.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/desktop_launcher.h"
#include "desktop/widgets/fixed_width.h"
#include "platform/fire_and_forget.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quarlend::desktop {

namespace {

// Pixels. The width stays the same for the window's whole life, as each later fit uses this value
// again.
constexpr int windowWidth = 680;
constexpr int detailsHeight = 260;

// The label belongs to the parent. Plain text is set explicitly because QLabel otherwise guesses
// the format, and a name or error message with angle brackets could be shown as markup.
QLabel* wrappedText(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QPushButton* button(const QString& name, const QString& text, int horizontalPadding, QWidget* parent)
{
    auto* made = new QPushButton(text, parent);
    made->setObjectName(name);
    // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus
    // would then take Enter. With this off, Enter goes to the dialog's default button even while
    // another button has the focus.
    made->setAutoDefault(false);
    // The padding is vertical, then horizontal: 14 gives "5px 14px".
    made->setStyleSheet(QStringLiteral("QPushButton { padding: 5px %1px; }").arg(horizontalPadding));
    return made;
}

} // namespace

CrashWindow::CrashWindow(const QString& applicationName, const QString& report, bool lastTime, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(applicationName);
    const QString address = core::QuarlendLinks::supportAddress();
    const QString sendIt = QStringLiteral("To help us fix it, copy the details and send them to ") + address +
                           QLatin1Char('.');
    // For an application named Tool at version 1.4.2 this gives "Tool 1.4.2 crash". It is kept in
    // a member because the mail is put together later, when the button is pressed.
    mailSubject_ = applicationName + QLatin1Char(' ') + AboutWindow::threePartVersion().value_or(QString()) +
                   QStringLiteral(" crash");

    auto* headingText = wrappedText(
        QStringLiteral("HeadingText"),
        applicationName + (lastTime ? QStringLiteral(" closed unexpectedly last time")
                                    : QStringLiteral(" hit a problem it did not expect")),
        this);
    QuarlendStyles::setClasses(headingText, {QStringLiteral("heading")});
    auto* noteText = wrappedText(
        QStringLiteral("NoteText"),
        (lastTime ? QStringLiteral("Here is what happened. ")
                  : QStringLiteral("You can keep working, but if something looks wrong, close the app and open it "
                                   "again. ")) +
            sendIt,
        this);
    auto* privacyText =
        wrappedText(QString(), QStringLiteral("The details hold no passwords, connection strings or tokens."), this);
    QuarlendStyles::setClasses(privacyText, {QStringLiteral("muted")});
    // Starts from the label's present font, so family and weight stay and the size alone changes.
    QFont small = privacyText->font();
    small.setPixelSize(12);
    privacyText->setFont(small);

    detailsBox_ = new QPlainTextEdit(this);
    detailsBox_->setObjectName(QStringLiteral("DetailsBox"));
    detailsBox_->setReadOnly(true);
    // Long stack lines scroll sideways instead of wrapping, so each call stays on one line.
    detailsBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
    detailsBox_->setFixedHeight(detailsHeight);
    detailsBox_->setFont(QuarlendStyles::monospaceFont());
    // Set as plain text, so nothing in the report is read as markup. The box is also what copying
    // reads from; the window keeps no other copy of the report.
    detailsBox_->setPlainText(report);

    auto* copy = button(QStringLiteral("CopyButton"), QStringLiteral("Copy details"), 14, this);
    QuarlendStyles::setClasses(copy, {QStringLiteral("accent")});
    auto* email = button(QStringLiteral("EmailButton"), QStringLiteral("Email support"), 14, this);
    email->setToolTip(QStringLiteral("Write to ") + address + QStringLiteral(", then paste the details"));
    auto* openLogs = button(QStringLiteral("OpenLogsButton"), QStringLiteral("Open logs folder"), 14, this);
    statusText_ = wrappedText(QStringLiteral("StatusText"), QString(), this);
    statusText_->hide(); // takes no room until it has something to say
    QuarlendStyles::setClasses(statusText_, {QStringLiteral("muted")});
    auto* close = button(QStringLiteral("CloseButton"), QStringLiteral("Close"), 16, this);
    // Must follow the helper, which turned auto-default off: this makes Close the button that
    // Enter presses.
    close->setDefault(true); // Escape rejects the dialog, which closes it too
    connect(copy, &QPushButton::clicked, this, &CrashWindow::onCopy);
    connect(email, &QPushButton::clicked, this, &CrashWindow::onEmail);
    connect(openLogs, &QPushButton::clicked, this, &CrashWindow::onOpenLogs);
    connect(close, &QPushButton::clicked, this, &CrashWindow::onClose);

    auto* buttons = new QGridLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setHorizontalSpacing(8);
    buttons->addWidget(copy, 0, 0);
    buttons->addWidget(email, 0, 1);
    buttons->addWidget(openLogs, 0, 2);
    // Column 3 stays empty and takes all the spare width, which pushes Close to the right edge and
    // keeps the other three together on the left.
    buttons->addWidget(close, 0, 4);
    buttons->setColumnStretch(3, 1);
    // Under the buttons, across the window: what the desktop answers when it cannot open something names it in
    // full, a path or a mail link too long for the room beside the buttons.
    buttons->addWidget(statusText_, 1, 0, 1, 5);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(10);
    stack->addWidget(headingText);
    stack->addWidget(noteText);
    stack->addWidget(privacyText);
    stack->addWidget(detailsBox_);
    stack->addLayout(buttons);

    // Without this the focus would go to the first widget in tab order that accepts it.
    close->setFocus();
    // Comes last, when all the widgets are in the layout and have their texts and fonts.
    fixAtWidth(this, windowWidth);
}

void CrashWindow::onCopy()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // With no clipboard the status stays as it was, so "Copied." appears only after the text was
    // handed over.
    if (!clipboard)
        return;
    clipboard->setText(detailsBox_->toPlainText());
    say(QStringLiteral("Copied."));
}

void CrashWindow::onEmail()
{
    // A slot cannot wait for the desktop, so the task runs on its own and the window stays usable
    // meanwhile. The window may even be closed before the answer comes.
    platform::startDetached(
        sayWhyNotOpened(DesktopLauncher::openAsync(QUrl(core::QuarlendLinks::supportMail(mailSubject_))),
                        QStringLiteral("a mail to ") + core::QuarlendLinks::supportAddress()));
}

void CrashWindow::onOpenLogs()
{
    platform::startDetached(sayWhyNotOpened(LogsFolder::openAsync(this), QStringLiteral("the logs folder")));
}

// Both arguments are taken by value because the coroutine outlives the call that made them;
// references to the callers' temporaries would dangle after the first wait.
QCoro::Task<> CrashWindow::sayWhyNotOpened(QCoro::Task<> opening, QString what)
{
    // Taken before the wait, while the window surely exists. It turns null when the window is
    // destroyed, and no member may be touched after the wait until it has been checked.
    QPointer<CrashWindow> self(this);
    const std::optional<QString> failure = co_await DesktopLauncher::whyNotOpened(std::move(opening), what);
    // The window may be gone by the launcher's answer.
    if (self && failure)
        say(*failure);
}

// Replaces whatever was said before. The label has to be shown before the fit, since a layout
// gives a hidden widget no room and the window would stay too short for the text.
void CrashWindow::say(const QString& status)
{
    statusText_->setText(status);
    statusText_->show();
    fixAtWidth(this, windowWidth); // a long text wraps and grows the window
}

void CrashWindow::onClose()
{
    // Ends the dialog with Accepted, while Escape ends it with Rejected. Neither result says
    // anything about the report.
    accept();
}

} // namespace quarlend::desktop
