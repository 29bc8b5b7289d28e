#pragma once

#include "desktop/assistant/assistant_window.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace quarlend::desktop {

class AssistantPanel;
class AssistantViewModel;
class DockHandle;

// The strip at the right edge of the main window that holds the assistant's panel. The handle on its left edge
// changes its width, which is kept in "assistant-dock.txt" for the next start; the panel can pop out into an
// AssistantWindow and come back. The main window hides the dock to hide the assistant.
class AssistantDock : public QWidget {
    Q_OBJECT

public:
    static constexpr double defaultWidth = 400;
    static constexpr double leastWidth = 300;
    // What the rest of the main window keeps at least when the dock is dragged wide; more where its layout
    // needs more.
    static constexpr double windowRoom = 360;
    static constexpr int handleWidth = 6;

    // The width file in the application folder.
    explicit AssistantDock(QWidget* parent = nullptr);
    // The width file in the given folder.
    explicit AssistantDock(const QString& folder, QWidget* parent = nullptr);
    ~AssistantDock() override;

    // The model is shown by the docked panel; a window already popped out keeps the model it opened with.
    void setAssistant(AssistantViewModel* assistant);
    AssistantViewModel* assistant() const { return assistant_; }

    // The width the rest of the window wants beside the dock, which the dock leaves it by narrowing down to its
    // least width; without one, the rest keeps only the window's own least width.
    void setRoomBeside(std::function<int()> room);

    // In device-independent pixels; 0 while the panel is popped out. Shown rounded, and never wider than a drag
    // could make it in the current window.
    double dockWidth() const { return width_; }
    // None until the dock first shows.
    AssistantPanel* panel() const { return panel_; }
    // The open pop-out window, or none while docked.
    AssistantWindow* popOutWindow() const { return window_; }

    static QString widthFile(const QString& folder);
    // The application folder, where the dock made without a folder keeps its width.
    static QString defaultFolder();

    // As wide as it is shown.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addPanel();
    double loadWidth();
    void saveWidth(double width);

    void onDragDelta(double horizontal);
    void onDragCompleted();
    void onPopOut();
    void onWindowClosed();

    // The window the dock sits in; none while the dock is a window of its own.
    QWidget* topWindow() const;
    std::optional<double> widthLimit() const;
    int shownWidth() const;
    void setDockWidth(double width);
    void applyWidth();
    void watchWindow();

    QString file_;
    AssistantViewModel* assistant_ = nullptr;
    double width_ = defaultWidth;
    double dockedWidth_ = defaultWidth;
    QWidget* frame_ = nullptr;
    DockHandle* handle_ = nullptr;
    AssistantPanel* panel_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    QPointer<AssistantWindow> window_;
    QPointer<QWidget> watched_;
    std::function<int()> roomBeside_;
};

} // namespace quarlend::desktop
