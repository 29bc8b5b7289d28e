#pragma once

#include "app/services/saved_list.h"
#include "platform/view_model_base.h"

#include <QString>

namespace quarlend::app {

// A row of the lists pane: one saved list, its name and how many databases it holds.
class ListItemViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY listChanged)
    Q_PROPERTY(QString description READ description NOTIFY listChanged)

public:
    explicit ListItemViewModel(SavedList list, QObject* parent = nullptr);
    ~ListItemViewModel() override;

    const SavedList& list() const { return list_; }
    void setList(const SavedList& list) { setField(list_, list, &ListItemViewModel::listChanged); }
    const QString& name() const { return list_.name(); }
    // "1 database", "12 databases".
    QString description() const;

Q_SIGNALS:
    void listChanged();

private:
    SavedList list_;
};

} // namespace quarlend::app
