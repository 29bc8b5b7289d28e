/*
 * Keeps a conversation with the assistant: a question goes to the service with the earlier
 * entries, the reply streams into an answer entry, and the actions it calls for run one by one,
 * their results going out with the next request until a reply asks for none. An entry cuts its
 * text into blocks as it grows, and an action that changes something suspends the turn until the
 * user decides or stops it. The list of entries is the only record of the talk; the history sent
 * out is built from it anew for each question. One turn runs at a time, and a failed one is taken
 * back except for the actions that ran.
 */
#include "desktop/assistant/assistant_view_model.h"

#include "assistant/assistant_exception.h"
#include "desktop/widgets/error_text.h"
#include "platform/errors.h"
#include "platform/store_reading.h"

#include <QMetaObject>
#include <QStringList>

#include <utility>

namespace quarlend::desktop {

using assistant::AssistantCall;
using assistant::AssistantMessage;
using assistant::AssistantRole;

namespace {

// The calls of one answer as the history sends them: one turn of every call in order, the answer's reasoning on the
// first, then one of every result in the same order. A provider takes an answer back only as it wrote it.
QList<AssistantMessage> answerMessages(const QList<AssistantMessageViewModel*>& entries)
{
    // Each entry must be an action, since its call is read unchecked. Calls a and b come out as
    // action a, action b, result a, result b, and each result carries the id of its call.
    QList<AssistantMessage> messages;
    for (const AssistantMessageViewModel* entry : entries) {
        const AssistantCall& call = *entry->call();
        const bool first = messages.isEmpty();
        messages.append(AssistantMessage{AssistantRole::Action, entry->text(), call.id, call.name, call.arguments,
                                         first && entry->answer() ? entry->answer()->thinking
                                                                  : QList<assistant::AssistantThinking>()});
    }
    // A call that has no result yet still gets its result turn, with empty text, so that calls and
    // results stay equal in number.
    for (const AssistantMessageViewModel* entry : entries)
        messages.append(AssistantMessage{AssistantRole::Result, entry->result().value_or(QString()),
                                         entry->call()->id, {}, {}});
    return messages;
}

} // namespace

// Suspends the turn until the entry's decision is made or the turn is stopped; either resumes it through a
// posted call.
struct AssistantMessageViewModel::DecisionAwaiter {
    AssistantMessageViewModel* entry;
    const platform::CancelToken& cancellation;

    // A decision or stop that came before the wait goes straight through. Its posted resume may
    // already have run and found nobody waiting, and the turn would then hang.
    bool await_ready() const noexcept { return entry->decision_ || cancellation.isCancellationRequested(); }
    void await_suspend(std::coroutine_handle<> waiting) const noexcept { entry->waiter_ = waiting; }
    void await_resume() const noexcept {}
};

AssistantMessageViewModel::AssistantMessageViewModel(bool isUser, const QString& text, QObject* parent)
    : ViewModelBase(parent), isUser_(isUser)
{
    init(text);
}

AssistantMessageViewModel::AssistantMessageViewModel(AssistantCall call, const QString& text, QObject* parent)
    : ViewModelBase(parent), call_(std::move(call))
{
    init(text);
}

AssistantMessageViewModel::~AssistantMessageViewModel() = default;

void AssistantMessageViewModel::init(const QString& text)
{
    runCommand_ = new platform::Command([this] { run(); }, {}, this);
    skipCommand_ = new platform::Command([this] { skip(); }, {}, this);
    // An empty text is no change to setText, which returns before it signals; the signal is sent
    // by hand below.
    setText(text);
    if (text.isEmpty())
        Q_EMIT canCopyChanged();
}

QString AssistantMessageViewModel::who() const
{
    if (call_)
        return QStringLiteral("Action: ") + call_->name;
    return isUser_ ? QStringLiteral("You") : QStringLiteral("Assistant");
}

QString AssistantMessageViewModel::arguments() const
{
    return call_ ? AssistantBlocks::argumentLines(call_->arguments) : QString();
}

bool AssistantMessageViewModel::canCopy() const
{
    // copy() takes an action's result and not its text, so copying waits for a result that is not
    // empty. The user's own question is not offered for copying.
    if (call_)
        return result_ && !result_->isEmpty();
    return !isUser_ && hasText();
}

void AssistantMessageViewModel::setText(const QString& value)
{
    // Streamed text only grows: only the new piece and the block still open are split again. The whole answer that
    // ends a stream is the text so far, and is told so without joining it.
    if (text_.isStartOf(value)) {
        // A start of the same length is the same text, so nothing is shown again and no signal
        // goes out.
        if (value.size() == text_.size())
            return;
        // With "Hel" held and "Hello" given, only "lo" goes to the splitter.
        const QString rest = value.sliced(text_.size());
        splitter_.append(rest);
        text_.append(rest);
    } else {
        // The text was replaced, not continued. With settled_ back at 0, showText goes over each
        // block again, updates the view models it finds and removes those left over. askAsync
        // empties the answer this way between rounds.
        splitter_.clear();
        settled_ = 0;
        splitter_.append(value);
        text_.set(value);
    }
    showText();
}

void AssistantMessageViewModel::appendText(const QString& piece)
{
    if (piece.isEmpty())
        return;
    // The splitter and text_ must get the same pieces in the same order: the blocks come from the
    // one, and setText compares with the other.
    splitter_.append(piece);
    text_.append(piece);
    showText();
}

// Blocks are numbered with the ended ones first and the open ones after them. If settled_ is 2,
// three blocks have ended and one is open, block 2 is shown for the last time, block 3 takes the
// open one, and settled_ becomes 3.
void AssistantMessageViewModel::showText()
{
    Q_EMIT canCopyChanged();
    // Blocks that ended before are the same still: only those that ended since and the open ones are shown again.
    const QList<AssistantBlock>& ended = splitter_.ended();
    for (qsizetype i = settled_; i < ended.size(); ++i)
        showBlock(i, ended[i]);
    settled_ = ended.size();
    const QList<AssistantBlockSplitter::OpenBlock>& open = splitter_.open();
    for (qsizetype i = 0; i < open.size(); ++i) {
        const AssistantBlockSplitter::OpenBlock& block = open[i];
        const qsizetype index = ended.size() + i;
        // An open block that kept its beginning gets only what follows the kept offsets, so a long
        // block is not handed over whole with each piece. That needs a view model already at the
        // index; a new block, or one with a negative offset, is shown whole.
        if (block.kept >= 0 && block.keptLanguage >= 0 && index < blocks_.size()) {
            blocks_[index]->appendLanguage(block.language.mid(block.keptLanguage).toString());
            blocks_[index]->appendText(block.text.mid(block.kept).toString());
        } else {
            showBlock(index, AssistantBlock{block.isCode, block.language.toString(), block.text.toString()});
        }
    }
    // Removal goes from the end, so the size after takeLast is the index of the block removed. The
    // view model is deleted by the time the signal goes out: listeners have only the index to go
    // by.
    while (blocks_.size() > ended.size() + open.size()) {
        delete blocks_.takeLast();
        Q_EMIT blockRemoved(int(blocks_.size()));
    }
    Q_EMIT textChanged();
}

void AssistantMessageViewModel::showBlock(qsizetype index, const AssistantBlock& block)
{
    // The index is never beyond blocks_.size(), because showText walks up through the blocks in
    // order. A block without a view model therefore belongs at the end.
    if (index < blocks_.size()) {
        blocks_[index]->update(block);
    } else {
        blocks_.append(new AssistantBlockViewModel(block, this));
        Q_EMIT blockInserted(int(index));
    }
}

void AssistantMessageViewModel::setResult(std::optional<QString> value)
{
    // Whether an action can be copied depends on its result, so a changed result announces both.
    if (setField(result_, std::move(value), &AssistantMessageViewModel::resultChanged))
        Q_EMIT canCopyChanged();
}

QCoro::Task<AssistantDecision> AssistantMessageViewModel::decisionAsync(platform::CancelToken cancellation)
{
    setIsPending(true);
    {
        // The callback only posts the resume, so the turn does not go on inside the code that
        // asked for the stop. The inner braces end the registration before the rest of the method
        // runs.
        platform::CancelRegistration stop = cancellation.onCancel([this] {
            QMetaObject::invokeMethod(this, [this] { resumeWaiter(); }, Qt::QueuedConnection);
        });
        co_await DecisionAwaiter{this, cancellation};
    }
    waiter_ = {};
    setIsPending(false);
    // Resumed without a decision, the turn was stopped. If both a decision and a stop arrived, the
    // decision counts here, and the token is left to whatever runs next.
    if (!decision_)
        throw platform::OperationCancelledError();
    co_return *decision_;
}

void AssistantMessageViewModel::decide(bool run, const QString& words)
{
    // The first decision stands: a second click, or words sent after it, change nothing.
    if (decision_)
        return;
    decision_ = AssistantDecision{words.trimmed(), run};
    // Posted, so that the turn goes on from the event loop and not inside the button or send()
    // that called.
    QMetaObject::invokeMethod(this, [this] { resumeWaiter(); }, Qt::QueuedConnection);
}

void AssistantMessageViewModel::resumeWaiter()
{
    // A decision and a stop may each post a resume. Emptying waiter_ first lets one of them take
    // it and leaves the other nothing to do, since a suspended coroutine may be resumed only once.
    if (auto waiting = std::exchange(waiter_, {}))
        waiting.resume();
}

AssistantViewModel::AssistantViewModel(assistant::AssistantService& service, ContextFunction context,
                                       CopyFunction copy, std::optional<AssistantActions> actions, QObject* parent)
    : ViewModelBase(parent), service_(service), context_(std::move(context)), copy_(std::move(copy)),
      actions_(std::move(actions))
{
    askCommand_ = new platform::AsyncCommand([this](platform::CancelToken token) { return askAsync(token); },
                                             [this] { return canAsk(); }, this);
    sendCommand_ = new platform::Command([this] { send(); }, [this] { return canSend(); }, this);
    clearCommand_ = new platform::Command([this] { clear(); }, [this] { return canClear(); }, this);
    refresh();
}

AssistantViewModel::~AssistantViewModel() = default;

void AssistantViewModel::setInput(const QString& value)
{
    if (setField(input_, value, &AssistantViewModel::inputChanged)) {
        askCommand_->notifyCanExecuteChanged();
        sendCommand_->notifyCanExecuteChanged();
    }
}

void AssistantViewModel::setIsBusy(bool value)
{
    if (setField(isBusy_, value, &AssistantViewModel::isBusyChanged)) {
        askCommand_->notifyCanExecuteChanged();
        sendCommand_->notifyCanExecuteChanged();
        clearCommand_->notifyCanExecuteChanged();
    }
}

void AssistantViewModel::setPending(AssistantMessageViewModel* value)
{
    // Of the three commands only send looks at pending_, so it alone is told.
    if (setField(pending_, value, &AssistantViewModel::pendingChanged))
        sendCommand_->notifyCanExecuteChanged();
}

void AssistantViewModel::refresh()
{
    const auto read = service_.store().read();
    // A read without a value and a value without settings both become nullopt here, and so count
    // as not set up. The failure or problem, if there is one, says why.
    const std::optional<assistant::AssistantSettings> settings = read.value.value_or(std::nullopt);
    std::optional<QString> problem;
    if (read.failure)
        problem = ErrorText::short_(read.failure);
    else if (read.problem)
        problem = damagedText(*read.problem);
    // What was said of the file holds only while it does: set up again, the assistant says no more of it.
    if (problem)
        setError(problem);
    else if (settingsProblem_ && error_ == settingsProblem_)
        setError(std::nullopt);
    // Remembered so that the next refresh can tell its own text in error_ from that of a failed
    // question, which it must not wipe.
    settingsProblem_ = problem;
    // Settings alone are not enough: the key of the provider they name must be saved too.
    setIsSetUp(settings && service_.secrets().has(settings->provider));
    setUsingText(settings ? settings->providerName() + QStringLiteral(", ") + settings->model : QString());
}

QString AssistantViewModel::damagedText(const platform::StoreProblem& problem)
{
    // The panel says where the copy is, not which change replaces the file: that is the main window's to say.
    if (problem.kind == platform::StoreProblem::Kind::DamagedSetAside)
        return QStringLiteral("The assistant's settings file was damaged, so it is not set up. It was copied to ") +
               problem.detail + u'.';
    return platform::StoreReading::problemLine(assistant::AssistantSettingsStore::name(), problem);
}

bool AssistantViewModel::canAsk() const
{
    return !isBusy_ && !input_.trimmed().isEmpty();
}

bool AssistantViewModel::canSend() const
{
    // While a turn runs, sending is open only if an action waits for a decision, as the words then
    // go to that action.
    return (!isBusy_ || pending_) && !input_.trimmed().isEmpty();
}

bool AssistantViewModel::canClear() const
{
    // Not while busy: askAsync holds plain pointers to its entries across its waits, and clear()
    // has them deleted.
    return !isBusy_ && !messages_.isEmpty();
}

void AssistantViewModel::send()
{
    if (pending_) {
        // Typed words answer the waiting action; they start no new question.
        QString words = input_.trimmed();
        setInput(QString());
        // Words count as a no with a reason. runAsync hands them on as the result of the call, so
        // the turn goes on and the reply can take them up.
        pending_->decide(false, words);
    } else if (askCommand_->canExecute()) {
        askCommand_->execute();
    }
}

void AssistantViewModel::add(AssistantMessageViewModel* entry)
{
    messages_.append(entry);
    Q_EMIT messageInserted(int(messages_.size() - 1));
}

void AssistantViewModel::remove(AssistantMessageViewModel* entry)
{
    // The entry only leaves the list and stays alive, so askAsync can put the answer back after a
    // round; a caller that wants it gone deletes it. One that is not listed is passed over, which
    // undo() relies on when a turn fails while the answer is out.
    qsizetype index = messages_.indexOf(entry);
    if (index < 0)
        return;
    messages_.removeAt(index);
    Q_EMIT messageRemoved(int(index));
}

QCoro::Task<> AssistantViewModel::askAsync(platform::CancelToken cancellation)
{
    const QString question = input_.trimmed();
    if (actions_ && actions_->asked)
        actions_->asked();
    // Taken before the question gets its entry. The first request carries the question as its
    // task, and it would otherwise go out twice.
    QList<AssistantMessage> history = this->history();
    auto* asked = new AssistantMessageViewModel(true, question, this);
    auto* answer = new AssistantMessageViewModel(false, QString(), this);
    add(asked);
    add(answer);
    Q_EMIT isEmptyChanged();
    setInput(QString());
    setError(std::nullopt);
    setIsBusy(true);
    // Collects each entry of the turn, so that takeBack() can sort them after a failure.
    QList<AssistantMessageViewModel*> added{asked, answer};

    std::exception_ptr failure;
    try {
        QString task = question;
        auto onText = [answer](QString piece) -> QCoro::Task<void> {
            answer->appendText(piece);
            co_return;
        };
        for (int rounds = 0;; ++rounds) {
            // The context is fetched anew for each round, because actions may have run since the
            // last one.
            assistant::AssistantRequest request{context_(), history, task,
                                                actions_ ? std::optional(actions_->offered) : std::nullopt};
            assistant::AssistantReply reply = co_await service_.askAsync(request, onText, cancellation);
            if (!reply.needsActions()) {
                // If the streamed pieces already add up to reply.text, this changes nothing;
                // otherwise the text of the reply replaces them.
                answer->setText(reply.text);
                if (reply.refused)
                    answer->setNote(reply.model + QStringLiteral(" would not answer this."));
                else if (reply.wasCut())
                    answer->setNote(QStringLiteral("Cut short at the model's limit. Ask for the rest."));
                else if (reply.cutShort)
                    answer->setNote(QStringLiteral("Cut short: the answer broke off before it was complete."));
                else
                    answer->setNote(std::nullopt);
                break;
            }
            // The last round allowed must bring an answer. With a limit of 3, the calls of the
            // first two replies run, and calls in the third end the turn before any of them runs.
            if (rounds + 1 >= roundLimit)
                throw assistant::AssistantException(
                    QStringLiteral("The assistant asked for %1 rounds of actions without answering. Ask again, "
                                   "more narrowly.").arg(roundLimit));
            // The first request carried the question as its task; the later ones carry it in the history.
            if (rounds == 0)
                history.append(AssistantMessage{AssistantRole::User, question, {}, {}, {}});
            // The answer leaves the list while the actions are added and comes back below them,
            // emptied, for the next reply.
            remove(answer);
            // The calls of one reply share this one object. history() compares the pointers to
            // tell where one round ends and the next begins, so each round needs an object of its
            // own.
            const auto calledIn = std::make_shared<const AssistantAnswer>(AssistantAnswer{reply.thinking});
            const QList<AssistantCall> calls = *reply.calls;
            QList<AssistantMessageViewModel*> round;
            for (qsizetype i = 0; i < calls.size(); ++i) {
                const AssistantCall& call = calls[i];
                auto* entry = new AssistantMessageViewModel(call, rounds == 0 && i == 0 ? reply.text : QString(), this);
                entry->setAnswer(calledIn);
                add(entry);
                // Noted before the call runs: if it is stopped halfway, takeBack() must still find
                // it.
                added.append(entry);
                round.append(entry);
                co_await runAsync(entry, cancellation);
            }
            history.append(answerMessages(round));
            answer->setText(QString());
            add(answer);
            task = QString();
        }
    } catch (...) {
        // Kept and dealt with after the block, so that a failed turn and a finished one end by the
        // same last step.
        failure = std::current_exception();
    }
    if (failure) {
        QString text;
        try {
            std::rethrow_exception(failure);
        } catch (const platform::OperationCancelledError&) {
            text = QStringLiteral("Stopped.");
        } catch (const assistant::AssistantException& e) {
            text = e.message();
        } catch (...) {
            text = ErrorText::short_(std::current_exception());
        }
        setError(takeBack(added, question, text));
    }
    // Comes last because it opens asking and clearing again, and the commands must then see the
    // settled list and input.
    setIsBusy(false);
}

// The outcome is left in the entry's result, which goes back with the next request: the action's
// own text, a refusal, a failure or an unknown name. A stop leaves as OperationCancelledError
// instead and ends the turn.
QCoro::Task<> AssistantViewModel::runAsync(AssistantMessageViewModel* entry, platform::CancelToken cancellation)
{
    const AssistantCall call = *entry->call();
    const assistant::AssistantAction* action = nullptr;
    if (actions_) {
        for (const assistant::AssistantAction& offered : actions_->offered) {
            if (offered.name == call.name) {
                action = &offered;
                break;
            }
        }
    }
    if (!action) {
        entry->setResult(QStringLiteral("There is no action called ") + call.name + u'.');
        co_return;
    }
    if (action->changes) {
        // Set before the wait, since it is both what the user decides on and what the description
        // is compared with afterwards.
        entry->setDetail(described(call));
        setPending(entry);
        // A stop throws from here with pending_ still set; undo() or takeBack() clears it.
        AssistantDecision decision = co_await entry->decisionAsync(cancellation);
        setPending(nullptr);
        if (!decision.run) {
            bool said = !decision.words.isEmpty();
            entry->setResult(said ? QStringLiteral("The user did not run this and said: ") + decision.words
                                  : QStringLiteral("The user said no, so this did not run."));
            entry->setNote(said ? QStringLiteral("Skipped. You said: ") + decision.words : QStringLiteral("Skipped."));
            co_return;
        }
        // The user said yes to what the card said; something else never runs in its place.
        if (const QString now = described(call); now != entry->detail()) {
            entry->setResult(QStringLiteral("Not run: what it would do changed while the user decided. Now: ") + now
                             + QStringLiteral(" Ask the user again."));
            entry->setNote(QStringLiteral("Not run: what it would do changed before you decided."));
            co_return;
        }
    }
    std::exception_ptr failure;
    // Marked before the call starts, not after it succeeds: a call that fails or is stopped
    // halfway may already have changed something, and takeBack() must keep it.
    entry->setRan();
    try {
        QString result = co_await actions_->run(call, cancellation);
        entry->setResult(result);
    } catch (const platform::OperationCancelledError&) {
        // The result is set before the exception goes on, because the entry stays in the
        // conversation and later questions send it along.
        entry->setResult(QStringLiteral("The user stopped this while it ran; what it had done by then stays done."));
        entry->setNote(QStringLiteral("Stopped while it ran."));
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // Any other failure does not end the turn. It becomes the result of the call, and the next
    // reply can deal with it.
    if (failure) {
        QString message;
        try {
            std::rethrow_exception(failure);
        } catch (const assistant::AssistantException& e) {
            message = e.message();
        } catch (...) {
            message = ErrorText::short_(std::current_exception());
        }
        entry->setResult(QStringLiteral("The action failed: ") + message);
        entry->setNote(QStringLiteral("Failed."));
    }
}

QString AssistantViewModel::described(const AssistantCall& call) const
{
    // Without a describe function both descriptions that runAsync compares are empty, so the call
    // never counts as changed.
    return actions_ && actions_->describe ? actions_->describe(call, history()) : QString();
}

QList<AssistantMessage> AssistantViewModel::history() const
{
    QList<AssistantMessage> result;
    // Neighbouring actions with the same answer object go out as one group; an action without one
    // stands alone. A question, two calls of one reply, one call of the next and a final answer
    // make eight messages: 1, then 2 actions and 2 results, then 1 and 1, then 1.
    for (qsizetype i = 0; i < messages_.size();) {
        const AssistantMessageViewModel* entry = messages_[i];
        if (entry->isAction()) {
            qsizetype end = i + 1;
            while (end < messages_.size() && messages_[end]->isAction() && entry->answer()
                   && messages_[end]->answer() == entry->answer())
                ++end;
            result.append(answerMessages(messages_.mid(i, end - i)));
            i = end;
            continue;
        }
        // An answer that has no text yet is left out, as an empty turn says nothing.
        if (!entry->text().isEmpty())
            result.append(AssistantMessage{entry->isUser() ? AssistantRole::User : AssistantRole::Assistant,
                                           entry->text(), {}, {}, {}});
        ++i;
    }
    return result;
}

void AssistantViewModel::undo(const QList<AssistantMessageViewModel*>& added, const QString& question)
{
    for (AssistantMessageViewModel* entry : added) {
        // Deletion waits for the event loop, so pending_ can still be cleared below before the
        // entry it points to is gone.
        remove(entry);
        entry->deleteLater();
    }
    setPending(nullptr);
    Q_EMIT isEmptyChanged();
    // The question goes back into the box, so the user can send it again without typing it anew.
    setInput(question);
}

QString AssistantViewModel::takeBack(const QList<AssistantMessageViewModel*>& added, const QString& question,
                                     const QString& failure)
{
    // A call the tool ran may have changed something: the model hears of it with the next question, or it would
    // do it over again.
    QStringList ran;
    QList<AssistantMessageViewModel*> gone;
    for (AssistantMessageViewModel* entry : added) {
        if (!entry->ran())
            gone.append(entry);
        else if (!ran.contains(entry->call()->name))
            ran.append(entry->call()->name);
    }
    // Nothing ran, so the whole turn can vanish as if it had not been asked.
    if (ran.isEmpty()) {
        undo(added, question);
        return failure;
    }
    // The question stays in the list because the kept calls need it before them in the history.
    // That is also why it is not put back into the box.
    gone.removeOne(added.first()); // the question the calls answered
    for (AssistantMessageViewModel* entry : gone) {
        remove(entry);
        entry->deleteLater();
    }
    setPending(nullptr);
    // A name is listed once however often it ran: find, find and save, then stopped, reads
    // "Stopped. What ran stays in the conversation, with its result: find, save."
    return failure + QStringLiteral(" What ran stays in the conversation, with its result: ")
           + ran.join(QStringLiteral(", ")) + u'.';
}

void AssistantViewModel::clear()
{
    // Walks a copy, because remove() changes messages_ during the loop.
    const QList<AssistantMessageViewModel*> entries = messages_;
    for (AssistantMessageViewModel* entry : entries) {
        remove(entry);
        entry->deleteLater();
    }
    setError(std::nullopt);
    Q_EMIT isEmptyChanged();
}

void AssistantViewModel::copy(AssistantMessageViewModel* entry)
{
    if (!entry || !copy_)
        return;
    // For an action the result is copied, and one without a result copies nothing.
    QString text = entry->isAction() ? entry->result().value_or(QString()) : entry->text();
    if (!text.isEmpty())
        copy_(text);
}

void AssistantViewModel::copyText(const QString& text)
{
    if (!text.isEmpty() && copy_)
        copy_(text);
}

} // namespace quarlend::desktop
