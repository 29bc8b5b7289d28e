#pragma once

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace quarlend::app {

class RunViewModel;

// The centre of the main window over the run view model of the list on show: which list and script are in use,
// the run buttons and options, the busy, error, message and summary lines, and side by side the highlighted
// script and the outcome of the last run database by database. Everything shown follows the view model; the
// view's own part is to scroll the script to the view model's ScrollLine. The host may hand the view another run
// view model (another list on show): the view then follows only that one.
class RunView : public QWidget {
    Q_OBJECT
public:
    // The splits the user moves are kept in the application folder, or in the folder given.
    explicit RunView(QWidget* parent = nullptr);
    RunView(const QString& folder, QWidget* parent);
    ~RunView() override;

    // The files that keep the script pane's width and the databases list's height.
    static QString scriptPaneFile(const QString& folder);
    static QString databasesListFile(const QString& folder);

    RunViewModel* model() const { return model_; }
    // None shows nothing. The model is not owned; a model destroyed first leaves the view following none.
    void setModel(RunViewModel* model);

    // The width at which nothing of the view is cut, with room for the scroll bar; narrower, it scrolls sideways.
    int leastWidth() const;
    // The width the view asks for where there is room: its buttons and options each on one row, and the script
    // pane, as half the work area, wide enough for readableColumns characters of a line.
    int roomyWidth() const;
    static constexpr int readableColumns = 60;

    // The view's own look on top of the shared one, for the theme in force.
    static QString ownStyleSheet();

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* build(RunViewModel& model);

    QString folder_;
    QVBoxLayout* layout_;
    QScrollArea* scroll_ = nullptr;
    RunViewModel* model_ = nullptr;
    QWidget* page_ = nullptr;
    // The rows roomyWidth() measures.
    QWidget* buttons_ = nullptr;
    QWidget* options_ = nullptr;
    QWidget* scriptPane_ = nullptr;
    QMetaObject::Connection modelGone_;
};

} // namespace quarlend::app
