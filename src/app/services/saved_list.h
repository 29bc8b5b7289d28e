#pragma once

#include "sql/sql_target.h"
#include "vellamont/run_options.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace quarlend::app {

// One saved list of databases. Immutable: a change is a copy with one member changed.
class SavedList {
public:
    // No databases, fresh run options, no script.
    explicit SavedList(QString name);

    const QString& name() const { return name_; }
    // In the user's order.
    const QList<sql::SqlTarget>& databases() const { return *databases_; }
    const vellamont::RunOptions& options() const { return options_; }
    // Full path of the list's script file.
    const std::optional<QString>& script() const { return script_; }

    SavedList withName(QString name) const;
    // The copy holds a list object of its own, even for the same targets.
    SavedList withDatabases(QList<sql::SqlTarget> databases) const;
    SavedList withOptions(const vellamont::RunOptions& options) const;
    SavedList withScript(std::optional<QString> script) const;

    // Whether both are the same list, however it was renamed or changed since: every copy keeps the identity of
    // the list it was made from, while a list made anew (or read from the file again) is another.
    bool isSameList(const SavedList& other) const { return identity_ == other.identity_; }

    // Names and scripts as exact text, options by value, databases by identity of the list object: two
    // copies made with the same targets are not equal, while a copy that kept the list is.
    bool operator==(const SavedList& other) const;
    QString toString() const;

private:
    QString name_;
    std::shared_ptr<const QList<sql::SqlTarget>> databases_;
    vellamont::RunOptions options_;
    std::optional<QString> script_;
    quint64 identity_;
};

} // namespace quarlend::app
