#pragma once

#include <QDialog>
#include <QSize>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quarlend::app {

class PickDatabaseViewModel;

// The database picker's modal window over its view model. Its height follows its content and its vertical
// centre stays where it was as it grows or shrinks; content higher than the limit scrolls. It closes when the view model is done, or by Cancel, Escape
// or the title bar; once closed, a listing or pick still running is cancelled. Made for one showing.
class PickDatabaseWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int windowWidth = 640;
    // Under a title bar it still fits a 1366 x 768 screen with a panel; the list of found databases gives way.
    static constexpr int maximumHeight = 680;
    static constexpr int maximumListHeight = 400;

    // The view model must outlive the window.
    explicit PickDatabaseWindow(PickDatabaseViewModel& model, QWidget* parent = nullptr);
    ~PickDatabaseWindow() override;

    // Opens a window over the owner, modally, and waits until it has closed; the caller then reads the view
    // model's picked databases.
    static QCoro::Task<> showAsync(PickDatabaseViewModel& model, QWidget* owner);

    // The window's size for a content of that height: the fixed width, the height up to the maximum.
    static QSize sizeFor(int contentHeight);
    // How far up (in screen pixels) the window moves when its height grows by growth (device-independent,
    // negative when it shrinks) at that desktop scaling: half the growth, halves rounded to even, 0 for a value
    // that is not a number, saturating at the ends of int.
    static int centringShift(double growth, double scaling);
    // The new top of a window at top moved up by shift, never above the working area's top (when the screen
    // is known).
    static int shiftedTop(int top, int shift, std::optional<int> workAreaTop);

    void done(int result) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();

    PickDatabaseViewModel& model_;
    QWidget* content_ = nullptr;
    bool opened_ = false;
};

} // namespace quarlend::app
