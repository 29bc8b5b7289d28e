#pragma once

#include "platform/view_model_base.h"
#include "sql/sql_target.h"

#include <QString>

namespace quarlend::app {

// A row of the databases pane: one target of the selected list. Fixed once made.
class DatabaseItemViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)

public:
    explicit DatabaseItemViewModel(sql::SqlTarget target, QObject* parent = nullptr);
    ~DatabaseItemViewModel() override;

    const sql::SqlTarget& target() const { return target_; }
    const QString& name() const { return target_.database; }
    // The server and how Quarlend signs in to it.
    QString description() const;

private:
    sql::SqlTarget target_;
};

} // namespace quarlend::app
