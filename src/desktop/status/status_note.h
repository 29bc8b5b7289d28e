#pragma once

#include "desktop/widgets/window_watch.h"

#include <QLabel>
#include <QPointer>

namespace quarlend::desktop {

class StatusHub;

// A text that becomes its window's status message while the note sits in the window: a text that is not blank
// replaces the message; a blank one, or the note leaving the window, clears the message when it was this note's.
// The note shows its text itself only while the text is not blank and its window has never had a StatusBar.
// Hidden at creation; its text is always plain.
class StatusNote : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit StatusNote(QWidget* parent = nullptr);
    ~StatusNote() override;

    // Hides QLabel::setText, which the note has to hear of: set the text through a StatusNote.
    void setText(const QString& text);

private:
    void follow();
    void leave();
    void place();

    QPointer<StatusHub> hub_;
    QMetaObject::Connection listening_;
    WindowWatch watch_{this, [this] { follow(); }};
};

} // namespace quarlend::desktop
