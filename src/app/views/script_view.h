#pragma once

#include "app/viewmodels/result_records.h"

#include <QList>
#include <QPlainTextEdit>

namespace quarlend::app {

// The script, read-only and highlighted, one block per script line, with the line numbers in a column on the
// left and the lines that carry an error marked across the full width. Long lines scroll sideways.
class ScriptView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int numberWidth = 48;
    static constexpr int numberGap = 10;

    explicit ScriptView(QWidget* parent = nullptr);

    void setLines(const QList<ScriptLineViewModel>& lines);
    // Brings the 1-based line into view and puts the cursor at its start; a line the script does not have is
    // ignored.
    void showLine(int number);
    // The 1-based lines now marked.
    QList<int> errorLines() const { return errorLines_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class NumberColumn;

    void paintNumbers(QPaintEvent* event);
    void markErrors();

    NumberColumn* numbers_;
    QList<int> errorLines_;
};

} // namespace quarlend::app
