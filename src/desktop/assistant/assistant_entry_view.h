#pragma once
// The views of the conversation's entries: a question, an answer in its prose and code blocks, an action call.

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quarlend::desktop {

class AssistantBlockViewModel;
class AssistantMessageViewModel;
class AssistantViewModel;
class FrameUpdates;
class WrappingText;

// The look of one framed part of the conversation, drawn in the colours of the theme in force.
class AssistantFrame : public QFrame {
    Q_OBJECT

public:
    enum class Look {
        Filled,          // a question
        Outlined,        // an answer
        FilledOutlined,  // an action
        Code,            // a code block inside an answer
    };

    explicit AssistantFrame(Look look, QWidget* parent = nullptr);
    Look look() const { return look_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

// One block of an answer: prose with its inline code, or a code box with its language and a copy button. Its text
// follows the block at most once a frame; the model's text is shown as text and never as markup.
class AssistantBlockView : public QWidget {
    Q_OBJECT

public:
    AssistantBlockView(AssistantBlockViewModel* block, AssistantViewModel* assistant, FrameUpdates* updates,
                       QWidget* parent = nullptr);

private:
    void makeProse();
    void makeCode();
    void showKind();
    void showLanguage();
    void showText();
    void showProse(QStringView text, qsizetype shown);

    QPointer<AssistantBlockViewModel> block_;
    QPointer<AssistantViewModel> assistant_;
    FrameUpdates* updates_;
    bool shownAsCode_ = false;
    qsizetype shownSize_ = -1; // how much of the block's text is on show, or -1 when none or in the other kind
    quint64 shownRevision_ = 0;
    struct Place {
        qsizetype text = 0;  // in the block's text
        qsizetype shown = 0; // in the prose on show
    };
    Place unpaired_; // where the prose on show has a backtick still alone, or its end
    qsizetype proseShown_ = 0;
    // Made the first time the block shows as its kind.
    WrappingText* prose_ = nullptr;
    AssistantFrame* code_ = nullptr;
    QLabel* language_ = nullptr;
    WrappingText* codeText_ = nullptr;
};

// One entry of the conversation: a question on the right, an answer or an action on the left, each with who speaks
// and a copy button; an action with its arguments, Run and Skip while it waits, and its result.
class AssistantEntryView : public QWidget {
    Q_OBJECT

public:
    AssistantEntryView(AssistantMessageViewModel* entry, AssistantViewModel* assistant, FrameUpdates* updates,
                       QWidget* parent = nullptr);

    AssistantMessageViewModel* entry() const { return entry_; }

private:
    void insertBlock(int index);
    void removeBlock(int index);

    QPointer<AssistantMessageViewModel> entry_;
    AssistantViewModel* assistant_;
    FrameUpdates* updates_;
    QVBoxLayout* blocks_;
    QList<AssistantBlockView*> blockViews_;
};

} // namespace quarlend::desktop
