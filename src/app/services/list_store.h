#pragma once

#include "app/services/saved_list.h"
#include "platform/store_reading.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace quarlend::app {

// The user's saved lists and their file, vellamont-desktop.json. The file is read once, when the store is
// made; from then on the lists in memory are the truth and every change rewrites the whole file.
class ListStore {
public:
    // Loads the file at once. No file gives no lists and creates none; a file that is not a valid lists file
    // is copied aside as path + ".damaged" and gives no lists. Throws IoError or AccessDeniedError when the
    // file cannot be read, or whether it is there cannot be told.
    explicit ListStore(QString path);

    // The store start-up makes: a file that cannot be read does not stop the tool, which then starts with no
    // lists and problem() says why; every change is then refused, so the file is never written over.
    static std::unique_ptr<ListStore> open(const QString& path);

    const QString& path() const { return path_; }
    // Sorted by name, ignoring case; replaced as a whole, so a snapshot a caller keeps never changes.
    const QList<SavedList>& lists() const { return lists_; }
    // What reading the file met this session (StoreReading), or none.
    std::optional<platform::StoreProblem> problem() const;
    // How the window names the file.
    static platform::StoreName name();

    // Each rewrites the file and only then replaces lists(); a failed or refused write throws IoError or
    // AccessDeniedError and changes nothing. Names are not checked here: callers ask nameProblem() first.
    // Stores the list under its name, replacing a list of the same name, with its databases made distinct.
    void save(const SavedList& list);
    // The list under the new name, trimmed.
    void rename(const SavedList& list, const QString& name);
    void remove(const SavedList& list);

    // The text to show for a proposed name, or none when it can be used. except is the list's current name
    // when the list is being renamed.
    std::optional<QString> nameProblem(const QString& name, const std::optional<QString>& except = {}) const;

    // Equal once trimmed, ignoring case.
    static bool sameName(const QString& a, const QString& b);
    // The targets without repeats of the same database: the first one keeps its place, the last one gives
    // the values.
    static QList<sql::SqlTarget> distinct(const QList<sql::SqlTarget>& targets);
    // A server and a database that are not blank.
    static bool whole(const sql::SqlTarget& target);

private:
    struct Unloaded {};
    ListStore(QString path, Unloaded);

    QList<SavedList> others(const SavedList& list) const;
    platform::StoreReading::Read<QList<SavedList>> load() const;
    void write(QList<SavedList> lists);

    QString path_;
    QList<SavedList> lists_;
};

} // namespace quarlend::app
