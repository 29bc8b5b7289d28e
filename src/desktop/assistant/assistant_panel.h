#pragma once

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quarlend::desktop {

class AssistantEntryView;
class AssistantViewModel;
class FrameUpdates;

// The assistant's conversation: header, answers, error line and question box over one AssistantViewModel.
// The dock and the pop-out window each show one over the same model; popping out and docking are only asked
// for here, the host carries them out.
//
// Named parts: "Conversation" (the scrolling entries), "Question" (the question box), "SetUp" (the card shown
// until the assistant is set up), "Hint", "Error", "Using", and the buttons "Ask", "Stop", "SetUpButton" and
// those of the header by their accessible names.
class AssistantPanel : public QWidget {
    Q_OBJECT

public:
    explicit AssistantPanel(QWidget* parent = nullptr);
    ~AssistantPanel() override;

    // The model is given once and outlives the panel. A model without a copy function gets the clipboard's.
    void setAssistant(AssistantViewModel* assistant);
    AssistantViewModel* assistant() const { return assistant_; }

    // Whether the host can pop the panel out, or dock it: shows the matching header button.
    void setCanPopOut(bool can);
    bool canPopOut() const { return canPopOut_; }
    void setCanDock(bool can);
    bool canDock() const { return canDock_; }

    // The streamed text that waits for the next frame, shown now.
    void showPendingText();

Q_SIGNALS:
    void popOutRequested();
    void dockRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* header();
    QWidget* conversation();
    QWidget* questionRow();
    void bind();
    void onSettings();
    QCoro::Task<> settingsAsync();
    void insertEntry(int index);
    void removeEntry(int index);
    void scrollToEnd();
    void layOutNow();
    void fitQuestion();

    AssistantViewModel* assistant_ = nullptr;
    bool canPopOut_ = false;
    bool canDock_ = false;
    FrameUpdates* updates_;
    QLabel* using_ = nullptr;
    QToolButton* clear_ = nullptr;
    QToolButton* settings_ = nullptr;
    QToolButton* popOut_ = nullptr;
    QToolButton* dock_ = nullptr;
    QScrollArea* conversation_ = nullptr;
    QWidget* setUp_ = nullptr;
    QLabel* hint_ = nullptr;
    QVBoxLayout* entries_ = nullptr;
    QList<AssistantEntryView*> entryViews_;
    QLabel* error_ = nullptr;
    QPlainTextEdit* question_ = nullptr;
    QPushButton* ask_ = nullptr;
    QPushButton* stop_ = nullptr;
};

} // namespace quarlend::desktop
