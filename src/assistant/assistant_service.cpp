/*
 * Carries a question or a model listing from the saved settings to a provider and back to the
 * caller's thread. askAsync gathers settings, key and shaped history, while modelsAsync works with
 * settings not yet saved and first decides whether the saved key may go to their endpoint. Both
 * note the caller's event dispatcher before they wait and return to it before they finish or
 * throw, since a provider may resume them on another thread. Failures caught around the provider
 * call go through providerFailure on the way out.
 */
#include "assistant/assistant_service.h"

#include "assistant/assistant_exception.h"
#include "assistant/assistant_prompt.h"
#include "assistant/provider_factory.h"
#include "core/identity/os_secret_store.h"
#include "core/secret_scrubber.h"
#include "platform/errors.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QThread>

#include <coroutine>

namespace quarlend::assistant {

namespace {

using core::SecretScrubber;

// Resumes the awaiting coroutine in the thread of the context object, through that thread's event loop; at once
// when it runs there already, or when there is no such object (a thread without an event loop).
class ResumeIn {
public:
    // The object is not owned and must live until the posted resume has run. Qt drops a queued
    // call whose context object is destroyed, which would leave the coroutine suspended.
    explicit ResumeIn(QObject* context) : context_(context) {}

    bool await_ready() const noexcept { return !context_ || context_->thread() == QThread::currentThread(); }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        QMetaObject::invokeMethod(context_, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    QObject* context_;
};

// Runs one piece's callback in the home thread and goes back to the provider's thread, so that the provider
// reads on where it was while the screens are only ever touched in their own thread.
QCoro::Task<void> inHome(QObject* home, AssistantTextCallback onText, QString piece)
{
    // Taken before the first hop, while this still runs on the provider's thread. It is null when
    // that thread has no event dispatcher; the second hop then does nothing and the provider goes
    // on in the home thread.
    QObject* away = QAbstractEventDispatcher::instance();
    co_await ResumeIn(home);
    // A handler cannot contain co_await, so the failure is kept here and thrown after the hop
    // back. The provider then sees a failing callback on its own thread too.
    std::exception_ptr failure;
    try {
        co_await onText(std::move(piece));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ResumeIn(away);
    if (failure)
        std::rethrow_exception(failure);
}

AssistantTextCallback calledInHome(QObject* home, AssistantTextCallback onText)
{
    // An empty callback stays empty, so a provider can still test for it. Wrapped in the lambda it
    // would look callable and throw std::bad_function_call at the first piece.
    if (!onText)
        return {};
    // The callback is copied for each piece: the coroutine owns its copy and does not depend on
    // this wrapper while it is suspended.
    return [home, onText = std::move(onText)](QString piece) { return inHome(home, onText, std::move(piece)); };
}

// A failure of reaching the provider in the user's words; everything else as it is.
std::exception_ptr providerFailure(const std::exception_ptr& failure, const AssistantSettings& settings,
                                   const platform::CancelToken& cancellation)
{
    const auto tooLong = [&] {
        return std::make_exception_ptr(
            AssistantException(settings.providerName() + u" took too long to answer."_qs, failure));
    };
    // Rethrowing is the way to learn the type behind an exception_ptr. A kind not named here
    // reaches the last handler and is returned unchanged, so a provider's own AssistantException
    // keeps its message.
    try {
        std::rethrow_exception(failure);
    } catch (const platform::HttpRequestError& error) {
        return std::make_exception_ptr(
            AssistantException(u"Could not reach "_qs + settings.providerName() + u" at "_qs +
                                   settings.endpointOrDefault() + u": "_qs + SecretScrubber::scrub(error.message()),
                               failure));
    } catch (const platform::TimeoutError&) {
        return tooLong();
    } catch (const platform::OperationCancelledError&) {
        // Without a request on the caller's token the cancellation came from elsewhere and is told
        // as a time-out. The caller's own cancel falls through and is returned as it was.
        if (!cancellation.isCancellationRequested())
            return tooLong();
    } catch (...) {
    }
    return failure;
}

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

} // namespace

AssistantService::AssistantService(AssistantSettingsStore store, AssistantSecrets secrets,
                                   std::shared_ptr<IAssistantProvider> provider)
    : store_(std::move(store))
    , secrets_(std::move(secrets))
    , provider_(std::move(provider))
{
}

AssistantSettings AssistantService::ready() const
{
    const std::optional<AssistantSettings> saved = store_.load();
    if (!saved) {
        throw AssistantException(QStringLiteral(
            "The assistant is not set up. Pick a provider and a model, and save its key in the assistant's settings."));
    }
    return saved->checked();
}

std::optional<QString> AssistantService::savedKey(AssistantProvider provider) const
{
    std::optional<QString> key = secrets_.store().get(AssistantSecrets::key(provider));
    // A stored value of nothing but spaces counts as no key, so callers have one case to handle.
    if (!key || isBlank(*key))
        return std::nullopt;
    return key;
}

QString AssistantService::savedEndpoint(AssistantProvider provider) const
{
    // With settings saved for OpenAI at an endpoint of its own, asking for Anthropic gives
    // Anthropic's default: the saved endpoint says nothing about the other provider.
    const std::optional<AssistantSettings> saved = store_.load();
    return saved && saved->provider == provider ? saved->endpointOrDefault()
                                                : AssistantSettings::defaultEndpoint(provider);
}

std::shared_ptr<IAssistantProvider> AssistantService::providerOf(const AssistantSettings& settings) const
{
    // A provider given at construction is used whatever the settings name; otherwise each call
    // gets a new object.
    return provider_ ? provider_ : providerFor(settings.provider);
}

QList<AssistantMessage> AssistantService::messages(const AssistantRequest& request)
{
    using Role = AssistantRole;
    // The order of the steps matters: the window is cut and blank texts are dropped first, since
    // both can leave a partial exchange at either end, which the loops after them then trim. The
    // new question goes on last.
    QList<AssistantMessage> shaped;
    // Keeps the last 20 entries: 25 entries start at index 5, and 3 entries start at 0 because the
    // difference is held at zero.
    for (const AssistantMessage& entry : request.history.mid(std::max<qsizetype>(0, request.history.size() - 20))) {
        // Actions and results stay even when their text is blank, as dropping one would part a
        // call from its result.
        if ((entry.role == Role::User || entry.role == Role::Assistant) && isBlank(entry.text))
            continue;
        AssistantMessage copy = entry;
        copy.text = SecretScrubber::scrub(entry.text);
        if (!entry.arguments.isNull())
            copy.arguments = SecretScrubber::scrub(entry.arguments);
        shaped.append(copy);
    }
    // The window may open in the middle of an exchange, so everything before its first user
    // message goes.
    while (!shaped.isEmpty() && shaped.first().role != Role::User)
        shaped.removeFirst();
    // A result directly behind the opening question has no call before it. User, Result, Result,
    // Assistant becomes User, Assistant.
    while (shaped.size() >= 2 && shaped[0].role == Role::User && shaped[1].role == Role::Result)
        shaped.removeAt(1);
    // A question without its answer is not sent, nor a call without its result.
    if (!shaped.isEmpty() && shaped.last().role == Role::User)
        shaped.removeLast();
    while (!shaped.isEmpty() && shaped.last().role == Role::Action)
        shaped.removeLast();

    // A blank task after results means that the actions have run and the answer should continue,
    // so a sentence saying so takes its place. A blank task in other cases is passed on as it is.
    const QString task = isBlank(request.task) && !shaped.isEmpty() && shaped.last().role == Role::Result
        ? u"Carry on with the results of the actions above."_qs
        : request.task;
    shaped.append(AssistantMessage{Role::User, AssistantPrompt::contextBlock(request.context, task), {}, {}, {}});
    return shaped;
}

QCoro::Task<AssistantReply> AssistantService::askAsync(AssistantRequest request, AssistantTextCallback onText,
                                                       platform::CancelToken cancellation)
{
    // Settings and key are checked before anything is sent. As this is a coroutine, a failure here
    // reaches the caller through the task.
    const AssistantSettings settings = ready();
    const std::optional<QString> key = savedKey(settings.provider);
    if (!key) {
        throw AssistantException(u"The "_qs + settings.providerName() +
                                 u" key is not saved. Save it in the assistant's settings."_qs);
    }
    QList<AssistantMessage> sent = messages(request);

    // This has to come before the first co_await, after which the current thread may be the
    // provider's. On a thread without a dispatcher it is null and the hops to it do nothing.
    QObject* home = QAbstractEventDispatcher::instance();
    std::optional<AssistantReply> reply;
    std::exception_ptr failure;
    try {
        // Held in the coroutine's frame until the answer is in: an object made by providerFor has
        // no other owner.
        const std::shared_ptr<IAssistantProvider> provider = providerOf(settings);
        reply = co_await provider->askAsync(settings, *key, AssistantPrompt::systemPrompt(), std::move(sent),
                                            request.actions.value_or(QList<AssistantAction>()),
                                            calledInHome(home, std::move(onText)), cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    // The hop comes before the failure is looked at, so an answer and an exception both reach the
    // caller on its own thread.
    co_await ResumeIn(home);
    if (failure)
        std::rethrow_exception(providerFailure(failure, settings, cancellation));
    // Without a failure the assignment above has run, so the optional holds a value.
    co_return std::move(*reply);
}

QCoro::Task<QList<AssistantModel>> AssistantService::modelsAsync(AssistantProvider provider,
                                                                 std::optional<QString> endpoint,
                                                                 std::optional<QString> key,
                                                                 platform::CancelToken cancellation)
{
    // The model text only satisfies the check: a listing names no model.
    const AssistantSettings settings = AssistantSettings{provider, std::move(endpoint), u"list"_qs}.checked();
    // A key that was given may go to the given endpoint. A blank one is replaced by the saved key,
    // which has to pass the endpoint comparison first.
    QString usedKey;
    if (!key || isBlank(*key)) {
        const std::optional<QString> saved = savedKey(provider);
        if (!saved) {
            throw AssistantException(u"The "_qs + settings.providerName() +
                                     u" key is not saved. Give it, or save it in the assistant's settings."_qs);
        }
        // Both addresses come in their normalised form, so surrounding spaces or a trailing "/"
        // make no difference. Beyond that the texts must match exactly, and a mismatch stops the
        // call before a provider is asked.
        const QString keyEndpoint = savedEndpoint(provider);
        if (settings.endpointOrDefault() != keyEndpoint) {
            throw AssistantException(u"The saved "_qs + settings.providerName() + u" key goes only to "_qs
                                     + keyEndpoint + u". Give the key to list the models at "_qs
                                     + settings.endpointOrDefault() + u"."_qs);
        }
        usedKey = *saved;
    } else {
        // Trimmed as AssistantSecrets::set does it, so a key behaves the same before and after
        // saving.
        usedKey = key->trimmed();
    }

    QObject* home = QAbstractEventDispatcher::instance();
    std::optional<QList<AssistantModel>> models;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<IAssistantProvider> chosen = providerOf(settings);
        models = co_await chosen->listModelsAsync(settings, usedKey, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ResumeIn(home);
    if (failure)
        std::rethrow_exception(providerFailure(failure, settings, cancellation));
    co_return std::move(*models);
}

QCoro::Task<AssistantReply> AssistantService::testAsync(platform::CancelToken cancellation)
{
    // Goes the full way of a real question, with the saved settings, key and endpoint, so it fails
    // for the same reasons. No callback is given, so the text comes with the reply alone.
    AssistantRequest request;
    request.context.tool = u"Quarlend"_qs;
    request.task = u"Reply with the single word OK."_qs;
    co_return co_await askAsync(std::move(request), {}, std::move(cancellation));
}

} // namespace quarlend::assistant
