#pragma once

#include "desktop/widgets/window_watch.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLayoutItem;

namespace quarlend::desktop {

class StatusHub;

// Says that work is going on, with an optional text such as the current step. While it is visible in a window it
// counts on that window's StatusHub: the window shows the busy cursor, and its StatusBar the busy state and the
// newest note's text. In a window without a status bar the note shows a progress bar and its text in place; once
// the window has had a status bar, the note hides that for good and only counts.
//
// "Visible in a window" is isVisibleTo(window): a note inside a hidden page or panel does not count, as the user
// cannot see what it stands for. Whether the window itself is shown does not matter.
class BusyNote : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit BusyNote(QWidget* parent = nullptr);
    ~BusyNote() override;

    const QString& text() const { return text_; }
    void setText(const QString& text);

    // The note as an item of a box layout, for the layout to own: empty while the note shows nothing in place, so
    // that the layout puts no spacing beside it either.
    QLayoutItem* layoutItem();

private:
    void count();
    void uncount();
    void onHubChanged();
    void hideForGood();

    QString text_;
    QWidget* body_;
    QLabel* note_;
    QPointer<StatusHub> countedOn_;
    QMetaObject::Connection listening_;
    bool hiddenForGood_ = false;
    WindowWatch watch_{this, [this] { count(); }};
};

} // namespace quarlend::desktop
