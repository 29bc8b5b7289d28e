#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QWidget;

namespace quarlend::desktop {

class BusyNote;

// What one top-level window is doing and its latest message, which its StatusBar shows. The busy notes and
// status notes inside the window report here; they find the hub through their window.
class StatusHub : public QObject {
    Q_OBJECT
public:
    // The hub of a top-level window, made on first use. It is a child of the window and goes with it.
    static StatusHub* of(QWidget* window);

    // The busy notes counted on the window, oldest first.
    const QList<BusyNote*>& busy() const { return busy_; }
    // The text of the newest busy note whose text is not blank; null when none has one.
    QString doing() const;
    // The current message, null when there is none, and the status note that said it.
    const QString& message() const { return message_; }
    const QObject* sayer() const { return sayer_; }
    // True since a StatusBar first attached to the window; it never goes back to false.
    bool hasBar() const { return hasBar_; }
    void setHasBar();

    // How many busy notes count on the window. While above 0 the window shows the busy cursor.
    int showing() const { return showing_; }
    // Adds the change to the count, never going below 0; the busy cursor is cleared exactly when it reaches 0.
    void changeShowing(int change);

    // Makes the note the newest busy note.
    void start(BusyNote* note);
    // Takes the note out of the busy notes; raises changed() when it was one of them.
    void stop(BusyNote* note);
    // A text that is not blank becomes the message; a blank one clears the message only when the sayer said it.
    void say(const QObject* sayer, const QString& text);
    void raise();

    static bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

Q_SIGNALS:
    void changed();

private:
    explicit StatusHub(QWidget* window);

    QWidget* window_;
    QList<BusyNote*> busy_;
    QString message_;
    const QObject* sayer_ = nullptr;
    bool hasBar_ = false;
    int showing_ = 0;
};

} // namespace quarlend::desktop
