/*
 * Builds the page on which a script is run over a list of databases: boxes, buttons, options and
 * status lines on top, and below them a split with the script on the left and the results on the
 * right. The widgets hold no state of the run: the builder functions bind them to the
 * RunViewModel, user input goes to its setters and commands, and its signals bring changes back.
 * RunView::setModel deletes the whole page and builds another for a new model, which ends the old
 * bindings with their widgets. The members pointing into the page are therefore valid only while
 * page_ is set.
 */
#include "app/views/run_view.h"

#include "app/viewmodels/run_view_model.h"
#include "app/views/number_box.h"
#include "app/views/result_views.h"
#include "app/views/script_view.h"
#include "core/quarlend_paths.h"
#include "desktop/settings/kept_splitter.h"
#include "desktop/status/busy_note.h"
#include "desktop/status/status_note.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/binding.h"
#include "desktop/widgets/dialog_layout.h"
#include "desktop/widgets/elided_label.h"
#include "desktop/widgets/flow_layout.h"
#include "desktop/widgets/focus_ring.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarlend::app {

using desktop::ColourKey;
using desktop::QuarlendStyles;

namespace {

constexpr int smallPixelSize = 12;
constexpr int namePixelSize = 16;

// Writes the colour as #AARRGGBB, a form Qt style sheets read, so a translucent brush keeps its
// opacity. Opaque red comes out as #ffff0000.
QString css(ColourKey key)
{
    return QuarlendStyles::colour(key, QuarlendStyles::current()).name(QColor::HexArgb);
}

// The list's or the script's name: semibold in the name size.
desktop::ElidedLabel* nameLine(const QString& name, QWidget* parent)
{
    // Made without text: the caller binds it. The font is taken from the finished label, so the
    // weight is added to the size set there.
    auto* line = desktop::namedLabel<desktop::ElidedLabel>(name, {}, {}, parent, namePixelSize);
    QFont font = line->font();
    font.setWeight(QFont::DemiBold);
    line->setFont(font);
    return line;
}

QPushButton* commandButton(const QString& name, const QString& text, platform::Command* command,
                           const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    // In a dialog, an auto-default button could be pressed by the Enter key meant for another
    // field.
    button->setAutoDefault(false);
    desktop::bindCommand(button, command);
    return button;
}

// A side box: a coloured left edge on the chrome background, holding a column heading and its lines.
QFrame* sideBox(const QStringList& classes, QWidget* parent, QVBoxLayout*& lines)
{
    auto* box = new QFrame(parent);
    QuarlendStyles::setClasses(box, classes);
    // Handed back through the reference. boxes uses one variable for both of its boxes, so
    // whatever it adds after the second call lands in the second box.
    lines = new QVBoxLayout(box);
    // No margins here, because the padding of 6 and 12 pixels comes from the "side" rule in
    // ownStyleSheet.
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    return box;
}

QWidget* boxes(RunViewModel& model, QWidget* parent)
{
    auto* row = new QWidget(parent);
    // With the equal stretches below and a gap of 10, each box gets up to 475 pixels.
    row->setMaximumWidth(960);
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    QVBoxLayout* lines = nullptr;
    QFrame* list = sideBox({QStringLiteral("side")}, row, lines);
    list->setObjectName(QStringLiteral("ListBox"));
    list->setToolTip(QStringLiteral("The databases the script runs on. Add or remove them on the left."));
    lines->addWidget(
        desktop::namedLabel(QStringLiteral("ListColumn"), QStringLiteral("LIST"), {QStringLiteral("column")}, list));
    auto* title = nameLine(QStringLiteral("ListTitle"), list);
    // Title, detail and the detail's tooltip all follow listChanged, so the box changes as a
    // whole.
    desktop::bindText(title, &model, &RunViewModel::title, &RunViewModel::listChanged);
    lines->addWidget(title);
    auto* detail = desktop::namedLabel<desktop::ElidedLabel>(QStringLiteral("ListDetail"), {},
                                                             {QStringLiteral("muted")}, list, smallPixelSize);
    desktop::bindText(detail, &model, &RunViewModel::detail, &RunViewModel::listChanged);
    // The line is cut where it does not fit; the tooltip carries the same text in full.
    desktop::bindToolTip(detail, &model, &RunViewModel::detail, &RunViewModel::listChanged);
    lines->addWidget(detail);
    grid->addWidget(list, 0, 0);

    // From here on, lines is the layout of the script box.
    QFrame* script = sideBox({QStringLiteral("side"), QStringLiteral("script")}, row, lines);
    script->setObjectName(QStringLiteral("ScriptBox"));
    desktop::bindToolTip(script, &model, &RunViewModel::scriptPath, &RunViewModel::scriptPathChanged);
    lines->addWidget(desktop::namedLabel(QStringLiteral("ScriptColumn"), QStringLiteral("SCRIPT"),
                                         {QStringLiteral("column")}, script));
    auto* name = nameLine(QStringLiteral("ScriptName"), script);
    desktop::bindText(name, &model, &RunViewModel::scriptName, &RunViewModel::scriptPathChanged);
    desktop::bindVisible(name, &model, &RunViewModel::hasScript, &RunViewModel::scriptPathChanged);
    lines->addWidget(name);
    // In the same size as the name it stands in for, so the box keeps its height when a script is
    // opened.
    auto* none = desktop::namedLabel(QStringLiteral("NoScript"), QStringLiteral("None yet"), {QStringLiteral("muted")},
                                     script, namePixelSize);
    // The opposite of the name's condition on the same signal: one of the two lines shows at any
    // time.
    desktop::bindVisible(none, &model, [](RunViewModel* m) { return !m->hasScript(); },
                         &RunViewModel::scriptPathChanged);
    lines->addWidget(none);
    lines->addWidget(desktop::namedLabel<desktop::ElidedLabel>(QStringLiteral("ScriptNote"),
                                                               QStringLiteral("Read from the file each time it runs"),
                                                               {QStringLiteral("muted")}, script, smallPixelSize));
    grid->addWidget(script, 0, 1);
    return row;
}

// The keys in the tips are plain text here, so a shortcut that changes elsewhere has to be changed
// in its tip too.
QWidget* buttons(RunViewModel& model, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* run = commandButton(QStringLiteral("RunButton"), QStringLiteral("Run"), model.runCommand(),
                              QStringLiteral("Run the script on every database in the list (F5). A script that may "
                                             "change something asks first."),
                              row);
    QuarlendStyles::setClasses(run, {QStringLiteral("accent")});
    layout->addWidget(run);
    auto* stop = commandButton(QStringLiteral("StopButton"), QStringLiteral("Stop"), model.runCancelCommand(),
                               QStringLiteral("Stop the run (Shift+F5). Databases still running stop where they are; "
                                              "the rest do not start."),
                               row);
    // Shown only while a run goes. The buttons after it move to the right to make room, and back
    // when it ends.
    desktop::bindVisible(stop, &model, &RunViewModel::isBusy, &RunViewModel::isBusyChanged);
    layout->addWidget(stop);
    layout->addWidget(commandButton(QStringLiteral("OpenScriptButton"), QStringLiteral("Open script..."),
                                    model.openScriptCommand(),
                                    QStringLiteral("Pick the .sql file to run on the list (Ctrl+Shift+O)"), row));
    layout->addWidget(commandButton(QStringLiteral("EditScriptButton"), QStringLiteral("Edit script"),
                                    model.editScriptCommand(),
                                    QStringLiteral("Open the script in the app your system uses for .sql files. The "
                                                   "next run reads it again."),
                                    row));
    layout->addWidget(commandButton(QStringLiteral("SaveCsvButton"), QStringLiteral("Save results as CSV..."),
                                    model.saveCsvCommand(),
                                    QStringLiteral("Save the last run's result sets as CSV files in a folder (Ctrl+S). "
                                                   "The same result from every database goes in one file when their "
                                                   "columns match."),
                                    row));
    // Takes up the remaining width, so the buttons keep their own size at the left.
    layout->addStretch();
    return row;
}

// Two-way: what the user types or steps goes to the setter, the value the model holds is shown.
template <typename Read, typename Write, typename Changed>
void bindNumber(NumberBox* box, RunViewModel* model, Read read, Write write, Changed changed)
{
    desktop::detail::follow(box, model, read, changed,
                            [box](const std::optional<double>& value) { box->setValue(value); });
    // The model is the context of the connection, which thus ends with either the box or the
    // model. std::invoke is what allows write to be a pointer to a member function such as
    // &RunViewModel::setTimeoutSeconds.
    QObject::connect(box, &NumberBox::valueEdited, model,
                     [model, write](std::optional<double> value) { std::invoke(write, model, value); });
}

// A number box between its labels, centred on one line.
QWidget* numberOption(NumberBox* box, const QString& before, const QString& after, QWidget* parent)
{
    auto* row = new QWidget(parent);
    // A fixed width keeps label, box and unit together at their own size, so the flow layout moves
    // them to the next line as one piece.
    row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The label is named after the box, so the box must have its object name before it comes here:
    // TimeoutSeconds gives TimeoutSecondsLabel and TimeoutSecondsUnit.
    layout->addWidget(desktop::namedLabel(box->objectName() + QStringLiteral("Label"), before, {}, row), 0,
                      Qt::AlignVCenter);
    // The box is made without a parent; from here the row owns it.
    box->setParent(row);
    layout->addWidget(box, 0, Qt::AlignVCenter);
    // An empty text means no unit, as for the number of databases at a time, and adds no label.
    if (!after.isEmpty())
        layout->addWidget(
            desktop::namedLabel(box->objectName() + QStringLiteral("Unit"), after, {QStringLiteral("muted")}, row), 0,
            Qt::AlignVCenter);
    return row;
}

QWidget* options(RunViewModel& model, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("Options"));
    // Disabling the row disables everything in it, so no option can be changed here while a run
    // goes.
    desktop::bindEnabled(row, &model, [](RunViewModel* m) { return !m->isBusy(); }, &RunViewModel::isBusyChanged);
    // The options wrap rather than shrink: each keeps 20 pixels to its right and 6 below it.
    auto* layout = new desktop::FlowLayout(row, 20, 6);
    layout->setContentsMargins(0, 0, 0, 6);

    // Makes, names and places a box and returns it, so that each call can be passed straight to
    // bindChecked.
    auto checkBox = [row, layout](const QString& name, const QString& text, const QString& tip) {
        auto* box = new QCheckBox(text, row);
        box->setObjectName(name);
        box->setToolTip(tip);
        layout->addWidget(box);
        return box;
    };
    desktop::bindChecked(checkBox(QStringLiteral("TransactionPerDatabase"), QStringLiteral("Transaction per database"),
                                  QStringLiteral("Run each database's script in one transaction, rolled back when a "
                                                 "batch fails, so a database changes all or nothing")),
                         &model, &RunViewModel::transactionPerDatabase, &RunViewModel::setTransactionPerDatabase,
                         &RunViewModel::transactionPerDatabaseChanged);
    desktop::bindChecked(checkBox(QStringLiteral("StopOnFirstError"), QStringLiteral("Stop on first error"),
                                  QStringLiteral("Start no more databases once one has failed. Those already running "
                                                 "finish.")),
                         &model, &RunViewModel::stopOnFirstError, &RunViewModel::setStopOnFirstError,
                         &RunViewModel::stopOnFirstErrorChanged);

    // The upper limit of 86400 seconds is one day.
    auto* timeout = new NumberBox(0, 86400, 30, QStringLiteral("0"));
    timeout->setObjectName(QStringLiteral("TimeoutSeconds"));
    timeout->setFixedWidth(130);
    timeout->setToolTip(QStringLiteral("How long one batch may run, in seconds. 0 waits as long as it takes."));
    bindNumber(timeout, &model, &RunViewModel::timeoutSeconds, &RunViewModel::setTimeoutSeconds,
               &RunViewModel::timeoutSecondsChanged);
    layout->addWidget(numberOption(timeout, QStringLiteral("Timeout"), QStringLiteral("seconds"), row));

    // The range from 1 to 32 is repeated in the tip below; the two have to change together.
    auto* atATime = new NumberBox(1, 32, 1, QStringLiteral("4"));
    atATime->setObjectName(QStringLiteral("AtATime"));
    atATime->setFixedWidth(110);
    atATime->setToolTip(QStringLiteral("How many databases run at the same time, from 1 to 32"));
    bindNumber(atATime, &model, &RunViewModel::atATime, &RunViewModel::setAtATime, &RunViewModel::atATimeChanged);
    layout->addWidget(numberOption(atATime, QStringLiteral("At a time"), {}, row));
    return row;
}

// The busy, error, message and summary lines.
void statusLines(RunViewModel& model, QWidget* parent, QVBoxLayout* layout)
{
    auto* busy = new desktop::BusyNote(parent);
    busy->setObjectName(QStringLiteral("Busy"));
    // A line per database: on a long list they come faster than frames, and each would lay the window out.
    desktop::detail::followByFrame(busy, &model, &RunViewModel::progress, &RunViewModel::progressChanged,
                                   [busy](const std::optional<QString>& text) {
                                       busy->setText(text.value_or(QString()));
                                   });
    // Visibility follows the run and not the text, so the note is there from the start of a run,
    // before any progress has been reported.
    desktop::bindVisible(busy, &model, &RunViewModel::isBusy, &RunViewModel::isBusyChanged);
    // In a window with a status bar, the note shows there: the lines below stay where they are.
    layout->addItem(busy->layoutItem());

    auto* error = desktop::wrappedLabel(QStringLiteral("Error"), {}, {QStringLiteral("error")}, parent);
    desktop::bindText(error, &model, &RunViewModel::error, &RunViewModel::errorChanged);
    // Hidden rather than left empty, so that without an error the line takes no height and no
    // spacing. The summary below does the same.
    desktop::bindVisible(error, &model, [](RunViewModel* m) { return m->error().has_value(); },
                         &RunViewModel::errorChanged);
    layout->addWidget(error);

    auto* message = new desktop::StatusNote(parent);
    message->setObjectName(QStringLiteral("Message"));
    message->setWordWrap(true);
    // Unlike the error and the summary, the note gets no visibility binding here: without a
    // message it is given an empty text.
    desktop::detail::follow(message, &model, &RunViewModel::message, &RunViewModel::messageChanged,
                            [message](const std::optional<QString>& text) {
                                message->setText(text.value_or(QString()));
                            });
    layout->addWidget(message);

    auto* summary = desktop::wrappedLabel(QStringLiteral("Summary"), {}, {}, parent);
    desktop::bindText(summary, &model, &RunViewModel::summary, &RunViewModel::summaryChanged);
    desktop::bindVisible(summary, &model, [](RunViewModel* m) { return m->summary().has_value(); },
                         &RunViewModel::summaryChanged);
    layout->addWidget(summary);
}

// Holds two widgets in one place, the invitation to open a script and the script itself. Both
// follow scriptPathChanged with opposite conditions, so one is visible at a time.
QWidget* scriptPane(RunViewModel& model, QWidget* parent)
{
    auto* pane = new QFrame(parent);
    pane->setObjectName(QStringLiteral("ScriptPane"));
    auto* layout = new QVBoxLayout(pane);
    // roomyWidth adds these margins in when it works out how wide the pane has to be.
    layout->setContentsMargins(1, 1, 1, 1);

    auto* empty = new QWidget(pane);
    empty->setObjectName(QStringLiteral("NoScriptPane"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    emptyLayout->setSpacing(12);
    emptyLayout->addStretch();
    auto* hint = desktop::wrappedLabel(QStringLiteral("NoScriptHint"),
                                       QStringLiteral("Open a .sql file to run on the list's databases. GO splits it "
                                                      "into batches, as in SQL Server Management Studio."),
                                       {QStringLiteral("muted")}, empty);
    hint->setAlignment(Qt::AlignCenter);
    hint->setMaximumWidth(360);
    // Centred by the stretches beside it rather than by an alignment: a layout measures an aligned text's height
    // at the whole width, and a text that then wraps to more lines is cut.
    auto* hintRow = new QHBoxLayout;
    hintRow->addStretch(1);
    // The largest stretch there is against 1 on each side gives the hint nearly all the width
    // until its maximum stops it. In 600 pixels it gets 360 and each side 120; in 300 it takes
    // almost the whole row.
    hintRow->addWidget(hint, std::numeric_limits<uint8_t>::max());
    hintRow->addStretch(1);
    emptyLayout->addLayout(hintRow);
    // Runs the same command as the button in the row above, so either one opens a script.
    emptyLayout->addWidget(commandButton(QStringLiteral("OpenScriptInPane"), QStringLiteral("Open script..."),
                                         model.openScriptCommand(),
                                         QStringLiteral("Pick the .sql file to run on the list (Ctrl+Shift+O)"), empty),
                           0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    // hasScript is turned round here and used as it is for the script view below.
    desktop::bindVisible(empty, &model, [](RunViewModel* m) { return !m->hasScript(); },
                         &RunViewModel::scriptPathChanged);
    layout->addWidget(empty);

    auto* script = new ScriptView(pane);
    script->setObjectName(QStringLiteral("ScriptLines"));
    // The pane draws the border, so the view inside goes without one.
    script->setFrameShape(QFrame::NoFrame);
    desktop::bindVisible(script, &model, &RunViewModel::hasScript, &RunViewModel::scriptPathChanged);
    desktop::detail::follow(script, &model, &RunViewModel::scriptLines, &RunViewModel::scriptLinesChanged,
                            [script](const QList<ScriptLineViewModel>& lines) { script->setLines(lines); });
    // The one thing bindings cannot do: a new ScrollLine within the script brings its line into view.
    QObject::connect(&model, &RunViewModel::scrollLineChanged, script, [&model, script] {
        // Lines count from 1: in a script of 120 lines, 1 to 120 are shown, while 0 or 121 leaves
        // the view where it is.
        const int line = model.scrollLine();
        if (line >= 1 && line <= model.scriptLines().size())
            script->showLine(line);
    });
    layout->addWidget(script);
    // Read-only, the script draws no ring of its own: the pane wears the one the text boxes wear.
    desktop::showFocusRing(script, pane);
    return pane;
}

// Shows a placeholder until there are results, then the list of databases over the detail of the
// selected one. The model holds the selection; the list and the detail are set from it.
QWidget* resultsPane(RunViewModel& model, const QString& folder, QWidget* parent)
{
    auto* pane = new QWidget(parent);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString idle = QStringLiteral("Run the script to see what it did on each database.");
    auto* placeholder = desktop::wrappedLabel(QStringLiteral("ResultsPlaceholder"), idle, {QStringLiteral("muted")},
                                              pane);
    placeholder->setAlignment(Qt::AlignCenter);
    // While a run goes, the place of its results says what it is doing, as the status bar does.
    const auto placeholderText = [idle](RunViewModel* m) {
        // Both conditions are needed: a run that has not reported yet has no progress to show, and
        // progress left over after a run must not stay. In either case the idle text shows.
        return m->isBusy() && m->progress() ? *m->progress() : idle;
    };
    const auto showText = [placeholder](const QString& text) { placeholder->setText(text); };
    // A run on many databases changes its line faster than a screen shows it.
    desktop::detail::followByFrame(placeholder, &model, placeholderText, &RunViewModel::progressChanged, showText);
    // The end of a run changes isBusy and perhaps not the progress, so this signal is followed
    // too, at once rather than by frame.
    desktop::detail::follow(placeholder, &model, placeholderText, &RunViewModel::isBusyChanged, showText);
    // Goes by the results and not by the run: the placeholder stays during a run until the first
    // results are there, and then gives its place to the widget below.
    desktop::bindVisible(placeholder, &model, [](RunViewModel* m) { return m->results().isEmpty(); },
                         &RunViewModel::resultsChanged);
    layout->addWidget(placeholder);

    auto* results = new QWidget(pane);
    results->setObjectName(QStringLiteral("Results"));
    desktop::bindVisible(results, &model, [](RunViewModel* m) { return !m->results().isEmpty(); },
                         &RunViewModel::resultsChanged);
    auto* grid = new QVBoxLayout(results);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    auto* heading = desktop::namedLabel(QStringLiteral("DatabasesColumn"), QStringLiteral("DATABASES"),
                                        {QStringLiteral("column")}, results);
    heading->setContentsMargins(4, 0, 0, 0);
    grid->addWidget(heading);
    // The list is as tall as its rows up to its most until the user moves the split; the detail takes the rest.
    auto* split = new desktop::KeptSplitter(Qt::Vertical, RunView::databasesListFile(folder),
                                            [](QWidget* list, int) { return list->sizeHint().height(); }, results);
    split->setObjectName(QStringLiteral("ResultsSplit"));
    split->setHandleWidth(8);
    // Neither part can be dragged shut; both keep at least their least height.
    split->setChildrenCollapsible(false);
    auto* databases = new DatabaseList(split);
    databases->setObjectName(QStringLiteral("Databases"));
    // Its rows are painted by hand, without the style's mark on the current one.
    desktop::showFocusRing(databases, databases);
    split->addWidget(databases);
    auto* detail = new DatabaseDetailHolder(split);
    detail->setObjectName(QStringLiteral("DetailHolder"));
    split->addWidget(detail);
    // The numbers are positions in the splitter, so they depend on the list having been added
    // before the detail. Extra height goes to the detail alone.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    grid->addWidget(split, 1);
    layout->addWidget(results, 1);

    // The detail shows the selected database while it is one of this run's.
    auto showSelected = [&model, databases, detail] {
        // While the results are being replaced, the selection may still be one that is not among
        // them. Its pointer is only compared, never followed, and the list and the detail are then
        // cleared. No selection takes the same way.
        ResultDatabaseViewModel* selected = model.selectedResult();
        if (!model.results().contains(selected))
            selected = nullptr;
        // select does not emit picked, so setting the row from the model does not send the
        // selection back to it.
        databases->select(selected);
        detail->showDatabase(selected);
    };
    auto showResults = [&model, databases, split, showSelected] {
        // The order matters. The list needs its new rows before restore, as the splitter's
        // starting height is the list's size hint, and before showSelected, which can make current
        // only a row that exists.
        databases->setDatabases(model.results());
        split->restore();
        showSelected();
    };
    // Called once directly, because the model may already hold the results of a run when the page
    // is built for it.
    showResults();
    // The list is the context of both connections, so they end with the page and the captured
    // pointers are not used after it.
    QObject::connect(&model, &RunViewModel::resultsChanged, databases, showResults);
    QObject::connect(&model, &RunViewModel::selectedResultChanged, databases, showSelected);
    // The detail is not set here. The model takes the new selection, and its selectedResultChanged
    // brings it to the list and the detail through showSelected.
    QObject::connect(databases, &DatabaseList::picked, &model,
                     [&model](ResultDatabaseViewModel* database) { model.setSelectedResult(database); });
    return pane;
}

// The height it asks for at a width is the least it can do with: the scroll area around it gives it all the height
// there is, and scrolls only where even that least height does not fit.
class Page : public QWidget {
public:
    using QWidget::QWidget;

    int heightForWidth(int width) const override
    {
        // The layout's minimum, not its preferred height, which would make the area scroll while
        // the panes could still shrink. Without a layout, the base class answers.
        return layout() ? layout()->totalMinimumHeightForWidth(width) : QWidget::heightForWidth(width);
    }
};

// Scrolls the page where the view is shorter or narrower than the page needs, so that nothing of it is squeezed
// over something else, and the view may be as narrow as the window makes it.
class PageScroll : public QScrollArea {
public:
    explicit PageScroll(QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // The page grows with the area, and bars appear once the area is smaller than the page's
        // minimum.
        setWidgetResizable(true);
    }
};

} // namespace

// Leaves the work to the constructor below, with the application's own data folder as the place
// for the positions of the splits.
RunView::RunView(QWidget* parent)
    : RunView(core::QuarlendPaths::appDataFolder(), parent)
{
}

// The view starts as an empty scroll area; there is no page until setModel is given a model.
RunView::RunView(const QString& folder, QWidget* parent)
    : QWidget(parent), folder_(folder), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    scroll_ = new PageScroll(this);
    layout_->addWidget(scroll_);
    setStyleSheet(ownStyleSheet());
}

// The work area's splitter and the one in the results have a file each in the folder, so neither
// takes the position of the other.
QString RunView::scriptPaneFile(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("run-script-pane.txt"));
}

QString RunView::databasesListFile(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("run-databases-list.txt"));
}

// Should the model be destroyed while the base classes take this view apart, the handler would
// call setModel on an object whose members are already gone.
RunView::~RunView()
{
    QObject::disconnect(modelGone_);
}

// Room for the vertical scroll bar is always counted in, so that its appearing does not make the
// page scroll sideways as well: a page of at least 700 with a bar of 14 gives 714. Without a page
// it is 0.
int RunView::leastWidth() const
{
    if (!page_)
        return 0;
    return page_->minimumSizeHint().width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
}

// The width at which the buttons and the options have the widths they ask for and the script shows
// readableColumns characters in half of the work area. It is the widest of these, plus the page's
// scroll bar, and never less than leastWidth.
int RunView::roomyWidth() const
{
    if (!page_)
        return 0;
    // Found by type, which works because scriptPane puts exactly one ScriptView into the pane.
    const auto* script = scriptPane_->findChild<ScriptView*>();
    // Beside the text: the pane's edges, the line numbers, the text's margins and the vertical scroll bar.
    const QMargins edges = scriptPane_->contentsMargins() + scriptPane_->layout()->contentsMargins();
    // The text's share is readableColumns times the width of a 0 in the script's font; the rest is
    // what lies beside the text.
    const int pane = edges.left() + edges.right() + 2 * script->frameWidth() + ScriptView::numberWidth +
                     ScriptView::numberGap + int(std::ceil(2 * script->document()->documentMargin())) +
                     readableColumns * script->fontMetrics().horizontalAdvance(u'0') +
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, script);
    // The cast holds because build puts the script pane directly into the splitter. A widget
    // between the two would break it.
    const auto* work = static_cast<const QSplitter*>(scriptPane_->parentWidget());
    // The work area opens in two equal halves, so the script has its width only when the whole is
    // twice that and the handle: a pane of 600 needs 1212.
    const int rows = std::max({buttons_->sizeHint().width(), options_->sizeHint().width(),
                               2 * pane + work->handleWidth()});
    return std::max(leastWidth(), rows + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_));
}

void RunView::setModel(RunViewModel* model)
{
    // Setting the same model again keeps the page, with its scroll positions and selections.
    if (model == model_)
        return;
    // The old model must no longer reach this view: its destruction later on would otherwise clear
    // the page of the new one.
    QObject::disconnect(modelGone_);
    // The page's bindings and the scroll handler end with it: only the new model reaches the view.
    delete page_;
    page_ = nullptr;
    // All three point into the page just deleted. leastWidth and roomyWidth test page_ before they
    // use any of them.
    buttons_ = options_ = scriptPane_ = nullptr;
    model_ = model;
    if (!model)
        return;
    // When destroyed is emitted, only the QObject part of the model is left. setModel(nullptr)
    // copes with that: it compares the pointer and deletes the page, but calls nothing on the
    // model.
    modelGone_ = connect(model, &QObject::destroyed, this, [this] { setModel(nullptr); });
    page_ = build(*model);
    // The page goes in once its layout is complete, as QScrollArea expects. The area owns it from
    // then on, and takes note when setModel deletes it.
    scroll_->setWidget(page_);
}

// Puts the page together from top to bottom and fills in buttons_, options_ and scriptPane_, which
// roomyWidth measures later. It expects them to be empty, as setModel leaves them.
QWidget* RunView::build(RunViewModel& model)
{
    auto* page = new Page(scroll_->viewport());
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(page);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 12);
    headerLayout->setSpacing(8);
    // At most 960 wide, on the left: what the boxes cannot take goes to the stretch beside them.
    auto* boxesRow = new QHBoxLayout;
    boxesRow->addWidget(boxes(model, header), 1);
    boxesRow->addStretch(0);
    headerLayout->addLayout(boxesRow);
    buttons_ = buttons(model, header);
    headerLayout->addWidget(buttons_);
    options_ = options(model, header);
    headerLayout->addWidget(options_);
    // Adds the lines straight to the header's layout, so they stand under the options and push the
    // work area down when they appear.
    statusLines(model, header, headerLayout);
    layout->addWidget(header);

    // Two equal halves, whatever the panes hold by then, until the user moves the split.
    auto* work = new desktop::KeptSplitter(Qt::Horizontal, scriptPaneFile(folder_),
                                           [](QWidget*, int whole) { return whole / 2; }, page);
    work->setObjectName(QStringLiteral("WorkArea"));
    // This also keeps the page at least 700 wide: a narrower view scrolls sideways and does not
    // squash the panes.
    work->setMinimumWidth(700);
    work->setHandleWidth(12);
    work->setChildrenCollapsible(false);
    scriptPane_ = scriptPane(model, work);
    work->addWidget(scriptPane_);
    work->addWidget(resultsPane(model, folder_, work));
    // Equal factors share a change of the window's width evenly between the two panes.
    work->setStretchFactor(0, 1);
    work->setStretchFactor(1, 1);
    // The work area alone has a stretch, so it takes all the height the header does not need.
    layout->addWidget(work, 1);
    return page;
}

// The colours go into the sheet as text, so it is right only for the theme it was made in, and
// changeEvent makes it again. Names after a # are object names set in this view and in ResultGrid:
// renaming a widget there silently loses its rule.
QString RunView::ownStyleSheet()
{
    const QString baseLow = css(ColourKey::SystemControlForegroundBaseLowBrush);
    // The grid draws its top and left edge and the header sections their right and bottom ones, so
    // lines do not double. The section padding of 3 pixels and border of 1 are counted in the
    // header height that ResultGrid fixes; change them together.
    return QStringLiteral(
               "QFrame[class~=\"side\"] { background-color: %1; border-style: solid; border-color: #ffd9a300;"
               " border-width: 0 0 0 4px; border-radius: 4px; padding: 6px 12px; }\n"
               "QFrame[class~=\"side\"][class~=\"script\"] { border-color: %2; }\n"
               "QFrame#ScriptPane { border: 1px solid %3; border-radius: 4px; }\n"
               "QPushButton#RunButton { padding: 5px 16px; }\n"
               "QPushButton#OpenScriptInPane { padding: 6px 16px; }\n"
               "QTableView#ResultGrid { gridline-color: %4; border: 1px solid %4; border-width: 1px 0 0 1px; }\n"
               // The header row covers the rows that scroll under it.
               "QTableView#ResultGrid QHeaderView { background: palette(base); }\n"
               "QTableView#ResultGrid QHeaderView::section { background: transparent; border: none;"
               " border-right: 1px solid %4; border-bottom: 1px solid %4; padding: 3px 6px; }\n")
        .arg(css(ColourKey::SystemControlBackgroundChromeMediumLowBrush),
             css(ColourKey::SystemControlHighlightAccentBrush), css(ColourKey::SystemBaseMediumLowColor), baseLow);
}

void RunView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // QuarlendStyles::apply sets the application's palette, which reaches the view as its own palette's change:
    // the view's own sheet follows the theme.
    const bool palette = event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
    // The comparison keeps this from going round in circles: setting a sheet can cause a further
    // palette change, which then finds the sheet already up to date. It also spares the view a new
    // styling when the colours are the same.
    if (palette && ownStyleSheet() != styleSheet())
        setStyleSheet(ownStyleSheet());
}

} // namespace quarlend::app
