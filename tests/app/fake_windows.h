// Stand-ins for the window and dialog services: they answer as a test tells them and keep what they were asked.
#pragma once

#include "app/services/vellamont_windows.h"
#include "desktop/dialogs/dialog_service.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quarlend::app::testing {

// No method here awaits anything, so each task is already finished when the call returns. Naming a
// list and both project pickers are always cancelled.
class FakeWindows : public IVellamontWindows {
public:
    struct PasswordPrompt {
        QString server;
        QString userName;
        std::optional<QString> reason;
    };

    QCoro::Task<> showPickDatabaseAsync(PickDatabaseViewModel&) override { co_return; }
    QCoro::Task<std::optional<SqlPasswordAnswer>> askPasswordAsync(QString server, QString userName,
                                                                  std::optional<QString> reason) override
    {
        // Kept before the answer is worked out, so a prompt that gets cancelled is still counted
        // and the function can be given the stored entry.
        prompts.append({server, userName, reason});
        co_return answerPassword ? answerPassword(prompts.last()) : std::nullopt;
    }
    QCoro::Task<std::optional<QString>> askNameAsync(QString, QString, NameValidator) override
    {
        co_return std::nullopt;
    }
    // Copies: QCoro moves from what a coroutine returns.
    QCoro::Task<std::optional<QString>> pickScriptAsync() override { co_return std::optional<QString>(script); }
    QCoro::Task<std::optional<QString>> pickFolderAsync(QString title) override
    {
        // The title is kept even when no folder is set and the choice counts as cancelled.
        folderTitles.append(title);
        co_return std::optional<QString>(folder);
    }
    QCoro::Task<std::optional<QString>> pickProjectAsync() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickSaveProjectAsync(QString) override { co_return std::nullopt; }
    QCoro::Task<> openFileAsync(QString path) override
    {
        // Only the path is noted; no program is started.
        opened.append(path);
        co_return;
    }

    // No function, or none from it: the prompt is cancelled.
    std::function<std::optional<SqlPasswordAnswer>(const PasswordPrompt&)> answerPassword;
    QList<PasswordPrompt> prompts;
    // Left empty, this and the folder below answer as a cancelled choice.
    std::optional<QString> script;
    std::optional<QString> folder;
    QStringList folderTitles;
    QStringList opened;
};

// Confirms every question unless a test sets another answer.
class FakeDialogs : public desktop::IDialogService {
public:
    struct Question {
        QString question;
        QString detail;
    };

    QCoro::Task<bool> confirmAsync(QString question, QString detail) override
    {
        // Stored first, since the answer is given the entry in the list.
        questions.append({question, detail});
        co_return answer(questions.last());
    }

    // Unlike the password function, this one is called without a check, so a test may replace it
    // but must not empty it.
    std::function<bool(const Question&)> answer = [](const Question&) { return true; };
    QList<Question> questions;
};

} // namespace quarlend::app::testing
