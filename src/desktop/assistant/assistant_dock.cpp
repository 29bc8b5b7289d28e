#include "desktop/assistant/assistant_dock.h"

#include "core/quarlend_paths.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/assistant/assistant_window.h"
#include "desktop/settings/kept_number.h"
#include "desktop/styles/quarlend_styles.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

namespace quarlend::desktop {

// The strip on the dock's left edge that the user drags. It reports how far the pointer is from the place it
// pressed, measured on the handle, which moves with the dock's edge as the width changes.
class DockHandle : public QWidget {
public:
    explicit DockHandle(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("Handle"));
        setFixedWidth(AssistantDock::handleWidth);
        setCursor(Qt::SizeHorCursor);
        setAttribute(Qt::WA_Hover); // repainted as the pointer comes and goes
    }

    std::function<void(double)> dragDelta;
    std::function<void()> dragCompleted;

    // The handle moved right by the given pixels; the pressed place moves along with it.
    void follow(int shift) { pressedAt_ += shift; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        pressed_ = true;
        pressedAt_ = event->globalPosition().x();
        update();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (pressed_)
            dragDelta(event->globalPosition().x() - pressedAt_);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !pressed_)
            return;
        pressed_ = false;
        update();
        dragCompleted();
    }

    // Nothing shows until the pointer is over the handle, yet the whole strip takes the pointer.
    void paintEvent(QPaintEvent*) override
    {
        if (!pressed_ && !underMouse())
            return;
        const ColourKey key =
            pressed_ ? ColourKey::SystemBaseMediumLowColor : ColourKey::SystemControlForegroundBaseLowBrush;
        QPainter(this).fillRect(rect(), QuarlendStyles::colour(key, QuarlendStyles::current()));
    }

private:
    bool pressed_ = false;
    double pressedAt_ = 0;
};

namespace {

// The frame around the handle and the panel: a line on its left side only.
class DockFrame : public QWidget {
public:
    explicit DockFrame(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("Frame"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(QRect(0, 0, 1, height()),
                                QuarlendStyles::colour(ColourKey::SystemControlForegroundBaseLowBrush,
                                                       QuarlendStyles::current()));
    }
};

} // namespace

AssistantDock::AssistantDock(QWidget* parent)
    : AssistantDock(defaultFolder(), parent)
{
}

QString AssistantDock::defaultFolder()
{
    static const QString folder = core::QuarlendPaths::appDataFolder();
    return folder;
}

AssistantDock::AssistantDock(const QString& folder, QWidget* parent)
    : QWidget(parent)
    , file_(widthFile(folder))
{
    frame_ = new DockFrame(this);
    handle_ = new DockHandle(frame_);
    handle_->dragDelta = [this](double horizontal) { onDragDelta(horizontal); };
    handle_->dragCompleted = [this] { onDragCompleted(); };
    row_ = new QHBoxLayout(frame_);
    row_->setContentsMargins(1, 0, 0, 0); // the frame's line
    row_->setSpacing(0);
    row_->addWidget(handle_);
    auto* whole = new QHBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->addWidget(frame_);

    setDockWidth(loadWidth());
}

void AssistantDock::addPanel()
{
    panel_ = new AssistantPanel(frame_);
    panel_->setObjectName(QStringLiteral("Panel"));
    panel_->setCanPopOut(true);
    row_->addWidget(panel_, 1);
    connect(panel_, &AssistantPanel::popOutRequested, this, &AssistantDock::onPopOut);
    if (assistant_)
        panel_->setAssistant(assistant_);
    // Made inside a dock on show, it shows only when told.
    panel_->show();
}

AssistantDock::~AssistantDock()
{
    if (window_) {
        disconnect(window_, nullptr, this, nullptr);
        window_->close();
        delete window_;
    }
}

QString AssistantDock::widthFile(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("assistant-dock.txt"));
}

void AssistantDock::setAssistant(AssistantViewModel* assistant)
{
    assistant_ = assistant;
    if (!panel_)
        return;
    // A panel follows one model for its life: another model gets a panel of its own.
    if (panel_->assistant() && panel_->assistant() != assistant) {
        delete panel_;
        addPanel();
    }
    panel_->setAssistant(assistant);
}

double AssistantDock::loadWidth()
{
    const std::optional<double> width = KeptNumber::read(file_);
    return width && std::isfinite(*width) && *width >= leastWidth ? *width : defaultWidth;
}

void AssistantDock::saveWidth(double width)
{
    KeptNumber::write(file_, std::nearbyint(width));
}

QWidget* AssistantDock::topWindow() const
{
    QWidget* top = window();
    return top == this ? nullptr : top;
}

// The rest of the window keeps the room its own layout needs, and never less than the window room.
std::optional<double> AssistantDock::widthLimit() const
{
    const QWidget* top = topWindow();
    if (!top)
        return std::nullopt;
    int rest = top->minimumSizeHint().width() - (isVisible() ? minimumWidth() : 0);
    if (roomBeside_)
        rest = std::max(rest, roomBeside_());
    return std::max(top->width() - std::max(windowRoom, double(rest)), leastWidth);
}

void AssistantDock::setRoomBeside(std::function<int()> room)
{
    roomBeside_ = std::move(room);
    applyWidth();
}

void AssistantDock::onDragDelta(double horizontal)
{
    const int before = shownWidth();
    double width = std::max(width_ - horizontal, leastWidth);
    if (const std::optional<double> limit = widthLimit())
        width = std::min(width, *limit);
    setDockWidth(width);
    handle_->follow(before - shownWidth());
}

void AssistantDock::onDragCompleted()
{
    saveWidth(width_);
}

void AssistantDock::onPopOut()
{
    if (window_) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    window_ = new AssistantWindow(topWindow());
    window_->setAttribute(Qt::WA_DeleteOnClose);
    if (assistant_)
        window_->panel()->setAssistant(assistant_);
    connect(window_, &AssistantWindow::closed, this, &AssistantDock::onWindowClosed);
    dockedWidth_ = width_;
    frame_->hide();
    setDockWidth(0);
    window_->show();
}

void AssistantDock::onWindowClosed()
{
    window_ = nullptr;
    setDockWidth(dockedWidth_);
    frame_->show();
}

void AssistantDock::setDockWidth(double width)
{
    width_ = width;
    applyWidth();
}

// A width from the file may be far beyond any window (1e300): it is shown as wide as a drag could make it.
int AssistantDock::shownWidth() const
{
    const double limit = std::min(widthLimit().value_or(QWIDGETSIZE_MAX), double(QWIDGETSIZE_MAX));
    return static_cast<int>(std::nearbyint(std::clamp(width_, 0.0, limit)));
}

// The window's layout may narrow the dock down to its least width when the window is narrower than both need,
// and makes the window as wide as the least widths of both.
void AssistantDock::applyWidth()
{
    const int shown = shownWidth();
    setMinimumWidth(std::min(int(leastWidth), shown));
    setMaximumWidth(shown);
    updateGeometry();
}

// The width applyWidth() settled on: working it out here would ask the window's layout, which asks this.
QSize AssistantDock::sizeHint() const
{
    return QSize(maximumWidth(), QWidget::sizeHint().height());
}

void AssistantDock::watchWindow()
{
    QWidget* top = topWindow();
    if (top == watched_)
        return;
    if (watched_)
        watched_->removeEventFilter(this);
    watched_ = top;
    if (top)
        top->installEventFilter(this);
}

// Only a placed dock knows its window, whose width sets how wide the dock may be shown.
// The main window starts with the assistant hidden, so its panel is built only once the dock first shows.
void AssistantDock::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!panel_)
        addPanel();
    watchWindow();
    applyWidth();
}

// Hidden by the main window, or gone with it: the assistant leaves the screen, popped out or not. A minimised
// window hides its widgets spontaneously and keeps the pop-out window.
void AssistantDock::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous() && window_)
        window_->close();
}

bool AssistantDock::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watched_ && event->type() == QEvent::Resize)
        applyWidth();
    return QWidget::eventFilter(watched, event);
}

} // namespace quarlend::desktop
