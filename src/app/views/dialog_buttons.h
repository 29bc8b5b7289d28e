#pragma once

class QDialog;
class QHBoxLayout;
class QPushButton;

namespace quarlend::app {

// The "OK" and "Cancel" row at the foot of the tool's small dialogs, aligned right: OK is the default button
// (Enter) in the accent colour, Cancel rejects the dialog (as Escape does).
struct DialogButtons {
    QHBoxLayout* row;
    QPushButton* ok;
    QPushButton* cancel;
};

DialogButtons okCancelRow(QDialog* dialog);

} // namespace quarlend::app
