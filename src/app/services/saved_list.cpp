/*
 * Makes changed lists by copying the whole object and replacing one member of the copy. The copy
 * shares the database list through its pointer, so renaming a list of thousands copies no targets,
 * and it keeps the identity the constructor drew.
 */
#include "app/services/saved_list.h"

#include "platform/record_text.h"

#include <atomic>

namespace quarlend::app {

namespace {

// Atomic, so lists made on different threads still get different numbers; the first gets 1.
std::atomic<quint64> lastIdentity{0};

} // namespace

SavedList::SavedList(QString name)
    : name_(std::move(name)), databases_(std::make_shared<const QList<sql::SqlTarget>>()), identity_(++lastIdentity)
{
}

SavedList SavedList::withName(QString name) const
{
    SavedList copy = *this;
    copy.name_ = std::move(name);
    return copy;
}

SavedList SavedList::withDatabases(QList<sql::SqlTarget> databases) const
{
    SavedList copy = *this;
    copy.databases_ = std::make_shared<const QList<sql::SqlTarget>>(std::move(databases));
    return copy;
}

SavedList SavedList::withOptions(const vellamont::RunOptions& options) const
{
    SavedList copy = *this;
    copy.options_ = options;
    return copy;
}

SavedList SavedList::withScript(std::optional<QString> script) const
{
    SavedList copy = *this;
    copy.script_ = std::move(script);
    return copy;
}

bool SavedList::operator==(const SavedList& other) const
{
    // Comparing databases_ compares pointers, which is quick for long lists. The identity is left
    // out.
    return name_ == other.name_ && databases_ == other.databases_ && options_ == other.options_
        && script_ == other.script_;
}

QString SavedList::toString() const
{
    return platform::RecordText("SavedList")
        .field("Name", name_)
        .list("Databases", "Quarlend.Sql.SqlTarget")
        .field("Options", options_)
        .field("Script", script_)
        .toString();
}

} // namespace quarlend::app
