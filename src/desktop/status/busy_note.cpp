/*
 * Counts a note on the hub of the window it is visible in, and shows progress in place until that
 * window gets a status bar. The constructor and the window watch both call count(), which compares
 * the hub that fits now with countedOn_ and moves the registration when they differ. The hub's
 * changed() signal leads back to onHubChanged(), which hides the body once there is a bar.
 */
#include "desktop/status/busy_note.h"

#include "desktop/status/status_hub.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/window_watch.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QProgressBar>

namespace quarlend::desktop {

namespace {

// Looks at the body because the note itself is not hidden along with it: count() goes by the
// note's own visibility, so hiding the note would end its counting.
class NoteItem : public QWidgetItem {
public:
    NoteItem(BusyNote* note, const QWidget* body) : QWidgetItem(note), body_(body) {}

    bool isEmpty() const override { return QWidgetItem::isEmpty() || body_->isHidden(); }

private:
    const QWidget* body_;
};

} // namespace

BusyNote::BusyNote(QWidget* parent)
    : QWidget(parent)
{
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("Body"));
    auto* progress = new QProgressBar(body_);
    progress->setRange(0, 0); // indeterminate
    progress->setTextVisible(false);
    progress->setFixedWidth(90);
    note_ = new QLabel(body_);
    note_->setObjectName(QStringLiteral("Note"));
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    QuarlendStyles::setClasses(note_, {QStringLiteral("muted")});
    note_->hide();
    auto* grid = new QGridLayout(body_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setColumnStretch(1, 1);
    grid->addWidget(progress, 0, 0, Qt::AlignVCenter);
    grid->addWidget(note_, 0, 1, Qt::AlignVCenter);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body_);

    count();
}

BusyNote::~BusyNote()
{
    // Otherwise the hub would keep a pointer to a destroyed note, and its count would stay one too
    // high.
    uncount();
}

QLayoutItem* BusyNote::layoutItem()
{
    return new NoteItem(this, body_);
}

void BusyNote::setText(const QString& text)
{
    text_ = text;
    note_->setText(text);
    note_->setVisible(!StatusHub::isBlank(text));
    // The hub keeps no copy of the text; doing() asks the notes for it, so listeners must be told
    // to read again.
    if (countedOn_)
        countedOn_->raise();
}

void BusyNote::count()
{
    QWidget* window = WindowWatch::windowOf(this);
    // Hidden while the note is still hidden too: showing the body first would lay the window out once with the
    // note's row and once without it, moving and repainting everything below.
    if (window && StatusHub::of(window)->hasBar())
        hideForGood();
    StatusHub* target = window && isVisibleTo(window) ? StatusHub::of(window) : nullptr;
    if (target == countedOn_)
        return;
    uncount();
    if (!target)
        return;
    // Set before start(), whose changed() signal already reaches onHubChanged().
    countedOn_ = target;
    target->changeShowing(1);
    listening_ = connect(target, &StatusHub::changed, this, &BusyNote::onHubChanged);
    target->start(this);
}

void BusyNote::uncount()
{
    if (!countedOn_)
        return;
    StatusHub* hub = countedOn_;
    // Cleared before stop() emits changed(), so that whatever runs from that signal finds the note
    // no longer counted.
    countedOn_ = nullptr;
    disconnect(listening_);
    hub->changeShowing(-1);
    hub->stop(this);
}

void BusyNote::onHubChanged()
{
    if (countedOn_ && countedOn_->hasBar())
        hideForGood();
}

void BusyNote::hideForGood()
{
    if (hiddenForGood_)
        return;
    hiddenForGood_ = true;
    setContentsMargins(0, 0, 0, 0);
    body_->hide();
}

} // namespace quarlend::desktop
