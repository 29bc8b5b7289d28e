#pragma once

#include <QList>
#include <QListView>
#include <QTableView>
#include <QWidget>

namespace quarlend::app {

class MessageViewModel;
class ResultDatabaseViewModel;
class ResultDatabasesModel;
class ResultSetViewModel;

// The style class of a database's state tag besides "tag": "source" when it succeeded, "failed", "differs"
// when it stopped, none when it was not run.
QString tagClass(const ResultDatabaseViewModel& database);

// The databases of a run, one row each: the name, the server and the state tag. Picking a row says so; the
// view models must outlive the list or be replaced first.
class DatabaseList : public QListView {
    Q_OBJECT
public:
    explicit DatabaseList(QWidget* parent = nullptr);

    void setDatabases(const QList<ResultDatabaseViewModel*>& databases);
    // Makes the database the current row without saying so; none clears it.
    void select(ResultDatabaseViewModel* database);
    const QList<ResultDatabaseViewModel*>& databases() const { return databases_; }

    // As tall as its rows, up to the most it takes unless the user makes it taller; then it scrolls. It shows one
    // row at least and never more height than its rows fill.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static constexpr int maximumRowsHeight = 220;

Q_SIGNALS:
    void picked(ResultDatabaseViewModel* database);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowsHeight(int rows) const;

    QList<ResultDatabaseViewModel*> databases_;
    ResultDatabasesModel* model_ = nullptr;
    bool selecting_ = false;
};

// One database's messages: the line link of an error with a line before its text, which wraps. A link only
// moves the script to its line. Ctrl+C copies the selected messages.
class MessageList : public QListView {
    Q_OBJECT
public:
    // The database must outlive the list.
    explicit MessageList(const ResultDatabaseViewModel& database, QWidget* parent = nullptr);

    // Where the row's line link is drawn, in the viewport; empty for a message without one.
    QRect linkRect(int row) const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    int linkAt(const QPoint& position) const;

    const ResultDatabaseViewModel& database_;
};

// One result set as a grid, as large as its rows and columns: the pane around it scrolls. A NULL shows in
// italics, faded. A long value shows its start and its length, in the cell and its tooltip; copying a cell takes
// the whole value.
class ResultGrid : public QTableView {
    Q_OBJECT
public:
    // The set must outlive the grid.
    explicit ResultGrid(const ResultSetViewModel& set, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Moves the header row down over the rows by this much, as far as the last row, so that it stays in view while
    // the area around the grid scrolls its rows past.
    void setHeaderOffset(int offset);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void updateGeometries() override;

private:
    int headerOffset_ = 0;
};

// The detail of the database picked in the list: its name, state and outcome, and the tabs of its messages
// and its result sets. The tab shown follows the database's Tab both ways.
class DatabaseDetailHolder : public QWidget {
    Q_OBJECT
public:
    explicit DatabaseDetailHolder(QWidget* parent = nullptr);

    // None shows nothing. The database must outlive its showing.
    void showDatabase(ResultDatabaseViewModel* database);
    ResultDatabaseViewModel* database() const { return database_; }

private:
    QWidget* build(ResultDatabaseViewModel& database);

    ResultDatabaseViewModel* database_ = nullptr;
    QWidget* detail_ = nullptr;
};

} // namespace quarlend::app
