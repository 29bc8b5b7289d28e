#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace quarlend::app {

// A plain-text label that wraps, found by its object name and styled by one theme class.
QLabel* wrappedLabel(const QString& name, const QString& text, const QString& styleClass, QWidget* parent);

} // namespace quarlend::app
