#pragma once
// The conversation with the assistant as the panel shows it: its entries, the actions the model may call, and
// the user's say on each changing one.

#include "assistant/assistant_message.h"
#include "assistant/assistant_service.h"
#include "desktop/assistant/assistant_blocks.h"
#include "platform/cancel.h"
#include "platform/command.h"
#include "platform/view_model_base.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace quarlend::desktop {

// The actions a tool offers the assistant, and how it runs one call: the returned text becomes the call's
// result, shown under the action and sent back to the model.
struct AssistantActions {
    QList<assistant::AssistantAction> offered;
    std::function<QCoro::Task<QString>(assistant::AssistantCall, platform::CancelToken)> run;
    // What a call that changes something would do, in the user's words, from the conversation so far: shown on its
    // card while the user decides. None, or an empty text, shows nothing.
    std::function<QString(const assistant::AssistantCall&, const QList<assistant::AssistantMessage>& history)> describe;
    // Called as each question is asked, before its first request: the tool notes what the question is about, so
    // that the calls of its answer act on that alone. May be absent.
    std::function<void()> asked{};
};

// One answer of the model that asked for actions, shared by the entries of its calls: the calls of one answer go
// back to the provider together, as the one turn the model wrote, its reasoning first.
struct AssistantAnswer {
    // Kept as it came and shown nowhere.
    QList<assistant::AssistantThinking> thinking;
};

// The user's answer to an action that changes something.
struct AssistantDecision {
    QString words;
    bool run = false;
};

// One entry of the conversation: the user's question, an answer, or one action call with its result.
class AssistantMessageViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(std::optional<QString> result READ result WRITE setResult NOTIFY resultChanged)
    Q_PROPERTY(std::optional<QString> note READ note WRITE setNote NOTIFY noteChanged)
    Q_PROPERTY(QString detail READ detail WRITE setDetail NOTIFY detailChanged)
    Q_PROPERTY(bool isPending READ isPending WRITE setIsPending NOTIFY isPendingChanged)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY canCopyChanged)

public:
    // A question (isUser) or an answer.
    AssistantMessageViewModel(bool isUser, const QString& text, QObject* parent = nullptr);
    // An action entry.
    AssistantMessageViewModel(assistant::AssistantCall call, const QString& text, QObject* parent = nullptr);
    ~AssistantMessageViewModel() override;

    bool isUser() const { return isUser_; }
    const std::optional<assistant::AssistantCall>& call() const { return call_; }
    bool isAnswer() const { return !isUser_ && !call_; }
    bool isAction() const { return call_.has_value(); }
    QString who() const;
    QString arguments() const;
    bool canCopy() const;

    QString text() const { return text_.text(); }
    bool hasText() const { return !text_.isEmpty(); }
    void setText(const QString& value);
    // An action entry: the answer its call came in; none for an entry made on its own.
    const std::shared_ptr<const AssistantAnswer>& answer() const { return answer_; }
    void setAnswer(std::shared_ptr<const AssistantAnswer> value) { answer_ = std::move(value); }
    // An action entry: the tool was asked to run its call, so what the call does may have been done.
    bool ran() const { return ran_; }
    void setRan() { ran_ = true; }

    // Adds a streamed piece in place: the answer so far is neither copied nor compared for it.
    void appendText(const QString& piece);
    std::optional<QString> result() const { return result_; }
    void setResult(std::optional<QString> value);
    std::optional<QString> note() const { return note_; }
    void setNote(std::optional<QString> value)
    {
        setField(note_, std::move(value), &AssistantMessageViewModel::noteChanged);
    }
    // For an action that changes something: what it would do, as the user is asked to decide.
    QString detail() const { return detail_; }
    void setDetail(const QString& value) { setField(detail_, value, &AssistantMessageViewModel::detailChanged); }
    bool isPending() const { return isPending_; }
    void setIsPending(bool value) { setField(isPending_, value, &AssistantMessageViewModel::isPendingChanged); }

    // The prose and code blocks of text, updated in place by position as the text changes.
    const QList<AssistantBlockViewModel*>& blocks() const { return blocks_; }

    // Waits for the user's decision; fails with OperationCancelledError when the token is cancelled first.
    QCoro::Task<AssistantDecision> decisionAsync(platform::CancelToken cancellation);
    // Only the first decision counts. The waiting turn resumes later on the UI thread, never inside this call.
    void decide(bool run, const QString& words);
    void run() { decide(true, QString()); }
    void skip() { decide(false, QString()); }
    platform::Command* runCommand() const { return runCommand_; }
    platform::Command* skipCommand() const { return skipCommand_; }

Q_SIGNALS:
    void textChanged();
    void resultChanged();
    void noteChanged();
    void detailChanged();
    void isPendingChanged();
    void canCopyChanged();
    void blockInserted(int index);
    void blockRemoved(int index);

private:
    struct DecisionAwaiter;
    void init(const QString& text);
    // Tells the text changed and updates the blocks from the splitter.
    void showText();
    void showBlock(qsizetype index, const AssistantBlock& block);
    void resumeWaiter();

    bool isUser_ = false;
    std::shared_ptr<const AssistantAnswer> answer_;
    bool ran_ = false;
    std::optional<assistant::AssistantCall> call_;
    GrowingText text_;
    std::optional<QString> result_;
    std::optional<QString> note_;
    QString detail_;
    bool isPending_ = false;
    QList<AssistantBlockViewModel*> blocks_;
    AssistantBlockSplitter splitter_;
    qsizetype settled_ = 0; // the blocks that had ended when they were last shown
    std::optional<AssistantDecision> decision_;
    std::coroutine_handle<> waiter_;
    platform::Command* runCommand_ = nullptr;
    platform::Command* skipCommand_ = nullptr;
};

// The conversation with the assistant: the user's questions, the streamed answers, and rounds of the model's
// action calls, each changing action run only when the user says so. Lives in memory only; UI thread only.
class AssistantViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy NOTIFY isBusyChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(bool isSetUp READ isSetUp WRITE setIsSetUp NOTIFY isSetUpChanged)
    Q_PROPERTY(QString usingText READ usingText WRITE setUsingText NOTIFY usingTextChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)

public:
    using ContextFunction = std::function<assistant::AssistantContext()>;
    using CopyFunction = std::function<void(const QString&)>;

    static constexpr int roundLimit = 8;

    // The service must outlive the view model. context is called afresh for every request.
    AssistantViewModel(assistant::AssistantService& service, ContextFunction context, CopyFunction copy,
                       std::optional<AssistantActions> actions, QObject* parent = nullptr);
    ~AssistantViewModel() override;

    assistant::AssistantService& service() const { return service_; }
    CopyFunction copyAction() const { return copy_; }
    void setCopyAction(CopyFunction copy) { copy_ = std::move(copy); }

    QString input() const { return input_; }
    void setInput(const QString& value);
    bool isBusy() const { return isBusy_; }
    void setIsBusy(bool value);
    AssistantMessageViewModel* pending() const { return pending_; }
    void setPending(AssistantMessageViewModel* value);
    std::optional<QString> error() const { return error_; }
    void setError(std::optional<QString> value)
    {
        setField(error_, std::move(value), &AssistantViewModel::errorChanged);
    }
    bool isSetUp() const { return isSetUp_; }
    void setIsSetUp(bool value) { setField(isSetUp_, value, &AssistantViewModel::isSetUpChanged); }
    QString usingText() const { return using_; }
    void setUsingText(const QString& value) { setField(using_, value, &AssistantViewModel::usingTextChanged); }

    // Oldest first; the view model owns the entries.
    const QList<AssistantMessageViewModel*>& messages() const { return messages_; }
    bool isEmpty() const { return messages_.isEmpty(); }

    // Reads the saved settings and key again.
    void refresh();
    // One turn; started through askCommand.
    QCoro::Task<> askAsync(platform::CancelToken cancellation);
    QCoro::Task<> runAsync(AssistantMessageViewModel* entry, platform::CancelToken cancellation);
    QList<assistant::AssistantMessage> history() const;

    bool canAsk() const;
    bool canSend() const;
    bool canClear() const;
    void send();
    void clear();
    void copy(AssistantMessageViewModel* entry);
    void copyText(const QString& text);

    platform::AsyncCommand* askCommand() const { return askCommand_; }
    platform::Command* askCancelCommand() const { return askCommand_->cancelCommand(); }
    platform::Command* sendCommand() const { return sendCommand_; }
    platform::Command* clearCommand() const { return clearCommand_; }

Q_SIGNALS:
    void inputChanged();
    void isBusyChanged();
    void pendingChanged();
    void errorChanged();
    void isSetUpChanged();
    void usingTextChanged();
    void isEmptyChanged();
    void messageInserted(int index);
    void messageRemoved(int index);

private:
    void add(AssistantMessageViewModel* entry);
    void remove(AssistantMessageViewModel* entry);
    void undo(const QList<AssistantMessageViewModel*>& added, const QString& question);
    // Ends a failed turn (added: its entries, the question first): the calls the tool ran stay, with the question
    // they answered, and the rest goes; when none ran, the question goes back into the box. Returns the failure's
    // text with what stayed.
    QString takeBack(const QList<AssistantMessageViewModel*>& added, const QString& question, const QString& failure);
    // What the call would do now, as its card says it.
    QString described(const assistant::AssistantCall& call) const;
    // Why a settings file that was damaged leaves the assistant not set up.
    static QString damagedText(const platform::StoreProblem& problem);

    assistant::AssistantService& service_;
    ContextFunction context_;
    CopyFunction copy_;
    std::optional<AssistantActions> actions_;
    QString input_;
    bool isBusy_ = false;
    AssistantMessageViewModel* pending_ = nullptr;
    std::optional<QString> error_;
    // What the last look at the settings file found wrong with it, while the error shows it.
    std::optional<QString> settingsProblem_;
    bool isSetUp_ = false;
    QString using_;
    QList<AssistantMessageViewModel*> messages_;
    platform::AsyncCommand* askCommand_;
    platform::Command* sendCommand_;
    platform::Command* clearCommand_;
};

} // namespace quarlend::desktop
