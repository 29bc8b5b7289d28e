#pragma once

#include <QLabel>

namespace quarlend::desktop {

// A text the user can select and copy with mouse and keyboard. It is a type of its own so that the style
// classes of plain labels (heading, error, column, and the texts inside tags) do not reach it; its own are
// muted and value.
class SelectableLabel : public QLabel {
    Q_OBJECT
public:
    explicit SelectableLabel(QWidget* parent = nullptr);
    explicit SelectableLabel(const QString& text, QWidget* parent = nullptr);
};

} // namespace quarlend::desktop
