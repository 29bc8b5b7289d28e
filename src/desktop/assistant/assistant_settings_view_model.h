#pragma once

#include "assistant/assistant_settings.h"
#include "platform/command.h"
#include "platform/view_model_base.h"

#include <QString>
#include <QStringList>
#include <QStringListModel>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace quarlend::assistant {
class AssistantService;
}

namespace quarlend::desktop {

// The assistant's set-up: provider, key, model and endpoint, for the assistant settings window. The settings go
// to assistant.json through the service's settings store, the key only to the secret store through its key
// store. A saved key is never read back: key() is only what was typed since the last save. No command fails:
// each failure ends as the text of error(). The view model may go while a listing or test waits for the
// provider: the answer is then dropped.
class AssistantSettingsViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QStringList providerNames READ providerNames CONSTANT)
    Q_PROPERTY(int providerIndex READ providerIndex WRITE setProviderIndex NOTIFY providerIndexChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QStringListModel* models READ models CONSTANT)
    Q_PROPERTY(QString modelsNote READ modelsNote WRITE setModelsNote NOTIFY modelsNoteChanged)
    Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY endpointChanged)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(bool hasKey READ hasKey WRITE setHasKey NOTIFY hasKeyChanged)
    Q_PROPERTY(QString keyNote READ keyNote WRITE setKeyNote NOTIFY keyNoteChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy NOTIFY isBusyChanged)
    Q_PROPERTY(std::optional<QString> testResult READ testResult WRITE setTestResult NOTIFY testResultChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QString file READ file CONSTANT)

public:
    // Reads the saved settings and whether the chosen provider's key is saved. The service must outlive the
    // view model; a settings file that exists but cannot be read leaves the defaults, and error() says why.
    explicit AssistantSettingsViewModel(assistant::AssistantService& service, QObject* parent = nullptr);

    // "Anthropic", "OpenAI": the providers in the order of providerIndex.
    QStringList providerNames() const;

    int providerIndex() const { return providerIndex_; }
    // Runs onProviderIndexChanged between storing the index and announcing it.
    void setProviderIndex(int index);
    // The provider at providerIndex; Anthropic for an index that names none.
    assistant::AssistantProvider provider() const;

    QString model() const { return model_; }
    void setModel(const QString& model) { setField(model_, model, &AssistantSettingsViewModel::modelChanged); }
    // The ids of the last successful listing, in the provider's order.
    QStringListModel* models() const { return models_; }
    QString modelsNote() const { return modelsNote_; }
    void setModelsNote(const QString& note)
    {
        setField(modelsNote_, note, &AssistantSettingsViewModel::modelsNoteChanged);
    }
    QString endpoint() const { return endpoint_; }
    void setEndpoint(const QString& endpoint)
    {
        setField(endpoint_, endpoint, &AssistantSettingsViewModel::endpointChanged);
    }
    QString key() const { return key_; }
    void setKey(const QString& key) { setField(key_, key, &AssistantSettingsViewModel::keyChanged); }
    bool hasKey() const { return hasKey_; }
    void setHasKey(bool has) { setField(hasKey_, has, &AssistantSettingsViewModel::hasKeyChanged); }
    QString keyNote() const { return keyNote_; }
    void setKeyNote(const QString& note) { setField(keyNote_, note, &AssistantSettingsViewModel::keyNoteChanged); }
    bool isBusy() const { return isBusy_; }
    void setIsBusy(bool busy) { setField(isBusy_, busy, &AssistantSettingsViewModel::isBusyChanged); }
    const std::optional<QString>& testResult() const { return testResult_; }
    void setTestResult(std::optional<QString> result)
    {
        setField(testResult_, std::move(result), &AssistantSettingsViewModel::testResultChanged);
    }
    const std::optional<QString>& error() const { return error_; }
    void setError(std::optional<QString> error)
    {
        setField(error_, std::move(error), &AssistantSettingsViewModel::errorChanged);
    }
    // The full path of assistant.json.
    QString file() const;

    // Made on first use. None has a rule of its own; the asynchronous ones do not start again while they run.
    platform::AsyncCommand* listModelsCommand();
    platform::Command* saveCommand();
    platform::AsyncCommand* testCommand();
    platform::Command* forgetKeyCommand();

    // Lists the provider's models with the typed endpoint and key (the saved key when none is typed). Saves
    // nothing.
    QCoro::Task<> listModelsAsync();
    // Saves as save() does, keeps the window open and asks the saved set-up for one short answer.
    QCoro::Task<> testAsync();
    // saveCore(), then saved() when it saved.
    void save();
    // True when the settings, and the typed key if any, were saved; otherwise error() says why.
    bool saveCore();
    // Removes the provider's key from the secret store; when the store fails to remove a saved key, error() says
    // so and the key is still shown as saved.
    void forgetKey();
    // hasKey and keyNote from the secret store, for the chosen provider.
    void refreshKey();

Q_SIGNALS:
    void providerIndexChanged();
    void modelChanged();
    void modelsNoteChanged();
    void endpointChanged();
    void keyChanged();
    void hasKeyChanged();
    void keyNoteChanged();
    void isBusyChanged();
    void testResultChanged();
    void errorChanged();
    // After save() stored the settings; sender() is the view model.
    void saved();

private:
    // The default-model swap: a model left at the old provider's default becomes the new one's; the listing
    // and the key state are the old provider's and go.
    void onProviderIndexChanged(int oldIndex, int newIndex);

    assistant::AssistantService& service_;
    int providerIndex_ = 0;
    QString model_;
    QStringListModel* models_;
    QString modelsNote_;
    QString endpoint_;
    QString key_;
    bool hasKey_ = false;
    QString keyNote_;
    bool isBusy_ = false;
    std::optional<QString> testResult_;
    std::optional<QString> error_;
    platform::AsyncCommand* listModelsCommand_ = nullptr;
    platform::Command* saveCommand_ = nullptr;
    platform::AsyncCommand* testCommand_ = nullptr;
    platform::Command* forgetKeyCommand_ = nullptr;
};

} // namespace quarlend::desktop
