/*
 * Shows the dialog that picks databases from Azure SQL or from a named server, and keeps it in
 * step with its view model. The constructor ties the widgets to the model's properties and
 * commands: input is written to the model, and its change signals drive text, ticks, visibility
 * and what is enabled. Found databases are drawn and ticked by a list with its own delegate. A
 * layout change leads to fitHeight, which fixes the window's size, and the resize that follows
 * moves the window to hold its centre. When the model is done the dialog accepts; closing runs
 * both cancel commands.
 */
#include "app/views/pick_database_window.h"

#include "app/viewmodels/pick_database_view_model.h"
#include "desktop/status/busy_note.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/binding.h"
#include "desktop/widgets/dialog_layout.h"
#include "desktop/widgets/password_box.h"

#include <qcoro/qcorosignal.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

namespace quarlend::app {

using desktop::QuarlendStyles;

namespace {

// Free space around a row's contents. Above and below, layOut and sizeHint add one more pixel to
// it, so a row has 5 there and 4 at its sides.
constexpr int rowPadding = 4;
constexpr int detailPixelSize = 12;

// A muted note in the small size.
QLabel* smallNote(const QString& name, const QString& text, QWidget* parent)
{
    return desktop::wrappedLabel(name, text, {QStringLiteral("muted")}, parent, detailPixelSize);
}

QLineEdit* textBox(const QString& name, const QString& placeholder, QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setPlaceholderText(placeholder);
    return box;
}

// Enter presses the button that has the focus, as Space does; no button is the window's default.
class PressButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // Returning without the base call leaves the key event accepted, so Enter ends at this button
    // and does not travel up to the dialog.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

QPushButton* button(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new PressButton(text, parent);
    button->setObjectName(name);
    // No button answers Enter: typing a name and pressing Enter neither lists nor adds.
    button->setAutoDefault(false);
    return button;
}

// Two-way: a radio button of an exclusive group, whose check the model may also clear.
template <typename Read, typename Write, typename Changed>
void bindRadio(QRadioButton* radio, PickDatabaseViewModel* model, Read read, Write write, Changed changed)
{
    // Brings the radio button to the model's state. It compares first, so a change signal for a
    // state already shown toggles nothing.
    auto show = [radio, model, read] {
        const bool checked = std::invoke(read, model);
        if (radio->isChecked() == checked)
            return;
        QButtonGroup* group = radio->group();
        // An exclusive group keeps its one checked button: only a model without any choice clears it.
        if (group && !checked)
            group->setExclusive(false);
        // Inside an exclusive group Qt ignores setChecked(false) on the checked button. That is
        // why the group is opened just before this call and closed again right after it; without
        // that, the old choice would stay checked when the model has none.
        radio->setChecked(checked);
        if (group && !checked)
            group->setExclusive(true);
    };
    show();
    QObject::connect(model, changed, radio, show);
    // Checking one button makes the group uncheck another, so a single click can bring toggled
    // from both. A write happens only where the button and the model differ, which also ends the
    // round trip when show() caused the toggle: the model then holds that state already.
    QObject::connect(radio, &QAbstractButton::toggled, model, [model, read, write](bool checked) {
        if (checked != std::invoke(read, model))
            std::invoke(write, model, checked);
    });
}

// A found database: a tick, the database's name in semibold and its detail, muted and small, below it. A click
// anywhere on the row, or Space, ticks or clears it.
class ChoiceDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The same layout sizeHint measures with, so what is painted here fits the height the row
        // was given. Change positions in layOut, not here, or the two drift apart.
        const Lines lines = layOut(option, index);
        // Pen and font are changed below, and the view goes on painting other rows with the same
        // painter, so its state is put back at the end.
        painter->save();
        if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(option.rect, QuarlendStyles::colour(
                                               desktop::ColourKey::SystemControlBackgroundChromeMediumLowBrush,
                                               QuarlendStyles::current()));
        }
        QStyleOptionButton box;
        // This describes the whole list widget, its rectangle and state included. Both are
        // replaced straight after by those of this row's tick, so the order matters.
        box.initFrom(widget);
        box.rect = lines.tick;
        box.state = QStyle::State_Enabled
            | (index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? QStyle::State_On
                                                                                    : QStyle::State_Off);
        if (option.state & QStyle::State_HasFocus)
            box.state |= QStyle::State_HasFocus;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->setFont(labelFont(option));
        // The name stays on one line and ends in an ellipsis when it is too wide. The painter's
        // font metrics are those of the font set just before, so the cut is measured in semibold.
        painter->drawText(lines.label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            lines.label.width()));
        painter->setPen(QuarlendStyles::colour(desktop::ColourKey::SystemControlForegroundBaseMediumBrush,
                                               QuarlendStyles::current()));
        painter->setFont(detailFont(option));
        painter->drawText(lines.detail, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          index.data(DatabaseChoices::DetailRole).toString());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Lines lines = layOut(option, index);
        // From the row's top to the last pixel of the detail, then the space below. With the row
        // at 0, a label 16 high and a detail 15 high, the label starts at 5 and the detail at 22,
        // ending at 36; the height is 36 + 1 + 4 + 1 = 42.
        return {textWidth(option), lines.detail.bottom() - option.rect.top() + 1 + rowPadding + 1};
    }

    // Toggles the tick through the model without opening an editor. The mouse counts on release of
    // the left button, and only if the pointer is still within the row. A double click is reported
    // as handled but changes nothing itself, so the view does not take it any further.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        const bool click = event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
            && option.rect.contains(static_cast<QMouseEvent*>(event)->position().toPoint());
        const bool space = event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
        if (!click && !space)
            return event->type() == QEvent::MouseButtonDblClick;
        // Anything but Checked, a missing value included, counts as not ticked and becomes
        // Checked. The result of setData is passed on, so a change the model refuses is not
        // reported as handled.
        const bool ticked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        return model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

private:
    struct Lines {
        QRect tick;
        QRect label;
        QRect detail;
    };

    static QFont labelFont(const QStyleOptionViewItem& option)
    {
        QFont font = option.font;
        font.setWeight(QFont::DemiBold);
        return font;
    }

    static QFont detailFont(const QStyleOptionViewItem& option)
    {
        QFont font = option.font;
        font.setPixelSize(detailPixelSize);
        return font;
    }

    // The width the rows have: the one asked about, else the list's.
    static int textWidth(const QStyleOptionViewItem& option)
    {
        if (option.rect.width() > 0)
            return option.rect.width();
        // The cast gives null when there is no widget or it is not an item view. The 0 returned
        // then is raised to a width of 1 in layOut.
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        return view ? view->viewport()->width() : 0;
    }

    // Works out the places of tick, label and detail within option.rect, for painting and
    // measuring alike. The rectangle may have no size yet: its left and top are used as they are,
    // and its width goes through textWidth.
    static Lines layOut(const QStyleOptionViewItem& option, const QModelIndex& index)
    {
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
        const int top = option.rect.top() + 1 + rowPadding;
        const int left = option.rect.left() + rowPadding;
        const int textLeft = left + indicator + 8;
        // What is left for text between the tick and the right padding. In a row 400 wide at 0
        // with an indicator of 16, the text starts at 4 + 16 + 8 = 28 and gets 400 - 28 - 4 = 368.
        // A very narrow row still gets 1, so the wrapping has a positive width to work with.
        const int width = std::max(1, textWidth(option) - (textLeft - option.rect.left()) - rowPadding);
        const int labelHeight = QFontMetrics(labelFont(option)).height();
        // Measures how high the wrapped detail becomes at this width. The height offered is as
        // good as unlimited; it is half of INT_MAX so that adding the row's top to it does not
        // overflow an int.
        const QRect detail = QFontMetrics(detailFont(option))
                                 .boundingRect(QRect(textLeft, top + labelHeight + 1, width, INT_MAX / 2),
                                               Qt::AlignLeft | Qt::TextWordWrap,
                                               index.data(DatabaseChoices::DetailRole).toString());
        // The tick is centred on the label's line: a label 20 high and an indicator of 16 put it 2
        // below the top. The detail takes the measured height but the full text width, so it wraps
        // when painted as it did when measured.
        return {QRect(left, top + (labelHeight - indicator) / 2, indicator, indicator),
                QRect(textLeft, top, width, labelHeight),
                QRect(textLeft, detail.top(), width, detail.height())};
    }
};

// The found databases: as high as its rows, up to the limit, then it scrolls.
class ChoiceList : public QListView {
public:
    explicit ChoiceList(QWidget* parent) : QListView(parent)
    {
        setFrameShape(QFrame::NoFrame);
        viewport()->setAutoFillBackground(false);
        // The choice lies in the ticks, so rows cannot be selected. The list still has a current
        // row, which is the one Space toggles.
        setSelectionMode(QAbstractItemView::NoSelection);
        // Lays the rows out again when the list is resized: a new width can wrap the details
        // differently and change the rows' heights.
        setResizeMode(QListView::Adjust);
        setMouseTracking(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Detail lines wrap: the rows' height depends on the width the list gets.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMaximumHeight(PickDatabaseWindow::maximumListHeight);
    }

    bool hasHeightForWidth() const override { return true; }
    // Adds up the rows' heights at the given width and stops once the limit is reached, so a long
    // list is not measured to its end. With a limit of 300, no frame and rows of 42, seven rows
    // make 294 and the eighth 336; the loop ends there and 300 is returned. Without a model or
    // rows only the frame is left.
    int heightForWidth(int width) const override
    {
        QStyleOptionViewItem option;
        // Supplies the list's font and widget, which the delegate measures with. The rectangle is
        // set afterwards, as its width is the one asked about and not the list's present one.
        initViewItemOption(&option);
        option.rect = QRect(0, 0, width - 2 * frameWidth(), 0);
        int height = 2 * frameWidth();
        for (int row = 0; model() && row < model()->rowCount() && height < maximumHeight(); ++row)
            height += itemDelegate()->sizeHint(option, model()->index(row, 0)).height();
        return std::min(height, maximumHeight());
    }
    QSize sizeHint() const override { return {QListView::sizeHint().width(), heightForWidth(width())}; }
    // When the window's content scrolls, a few rows stay in sight.
    QSize minimumSizeHint() const override { return {0, std::min(heightForWidth(width()), minimumListHeight)}; }

private:
    // An upper bound for the minimum height, not a fixed one: a list whose rows need less, or an
    // empty one, asks only for what its rows take.
    static constexpr int minimumListHeight = 150;
};

// Runs the pick and is enabled while it can run and nothing else is busy.
void bindPickButton(QPushButton* add, PickDatabaseViewModel* model)
{
    // The two conditions can change independently, so this runs for the signal of either, and once
    // now for the state at the start.
    auto update = [add, model] { add->setEnabled(model->pickCommand()->canExecute() && !model->isBusy()); };
    update();
    QObject::connect(model->pickCommand(), &platform::Command::canExecuteChanged, add, update);
    QObject::connect(model, &PickDatabaseViewModel::isBusyChanged, add, update);
    QObject::connect(add, &QAbstractButton::clicked, model->pickCommand(), &platform::Command::execute);
}

} // namespace

// The model is kept by reference and used until the window closes, in done() as well, so it must
// outlive the window.
PickDatabaseWindow::PickDatabaseWindow(PickDatabaseViewModel& model, QWidget* parent)
    : QDialog(parent), model_(model)
{
    PickDatabaseViewModel* m = &model;
    setWindowTitle(model.title());

    // The top part: heading, source, server and sign-in, and the listing's row.
    auto* heading = desktop::wrappedLabel(QStringLiteral("Heading"), model.title(), {QStringLiteral("heading")}, this);

    auto* sources = new QButtonGroup(this);
    auto* azureSource = new QRadioButton(QStringLiteral("A&zure SQL"), this);
    azureSource->setObjectName(QStringLiteral("AzureSource"));
    auto* namedSource = new QRadioButton(QStringLiteral("SQL Server by &name"), this);
    namedSource->setObjectName(QStringLiteral("NamedSource"));
    sources->addButton(azureSource);
    sources->addButton(namedSource);
    bindRadio(azureSource, m, &PickDatabaseViewModel::isAzure, &PickDatabaseViewModel::setIsAzure,
              &PickDatabaseViewModel::isAzureChanged);
    // The counterpart of the Azure button, reading and writing the same flag the other way round:
    // checking this one writes false to isAzure. Both follow the same signal, so they cannot show
    // the same source for long.
    bindRadio(namedSource, m, [](const PickDatabaseViewModel* vm) { return !vm->isAzure(); },
              [](PickDatabaseViewModel* vm, bool named) { vm->setIsAzure(!named); },
              &PickDatabaseViewModel::isAzureChanged);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(16);
    sourceRow->addWidget(azureSource);
    sourceRow->addWidget(namedSource);
    sourceRow->addStretch(1);

    auto* azureNote = smallNote(QStringLiteral("AzureNote"),
                                QStringLiteral("Lists the Azure SQL databases your Quarlend account can see. Sign in "
                                               "first."),
                                this);
    desktop::bindVisible(azureNote, m, &PickDatabaseViewModel::isAzure, &PickDatabaseViewModel::isAzureChanged);

    // Holds what concerns a named server, so one binding hides it together while Azure is the
    // source. The login row and the remember box inside have bindings of their own and may be
    // hidden while the rest shows.
    auto* serverPart = new QWidget(this);
    serverPart->setObjectName(QStringLiteral("ServerPart"));
    desktop::bindVisible(serverPart, m, [](const PickDatabaseViewModel* vm) { return !vm->isAzure(); },
                         &PickDatabaseViewModel::isAzureChanged);
    auto* serverStack = new QVBoxLayout(serverPart);
    serverStack->setContentsMargins(0, 0, 0, 0);
    serverStack->setSpacing(8);

    auto* serverBox = textBox(QStringLiteral("ServerBox"),
                              QStringLiteral("Server, such as sql01, sql01\\SALES or yourserver.database.windows.net"),
                              serverPart);
    desktop::bindEdit(serverBox, m, &PickDatabaseViewModel::serverName, &PickDatabaseViewModel::setServerName,
                      &PickDatabaseViewModel::serverNameChanged);
    desktop::addAccessKey(serverBox, u'S');
    serverStack->addWidget(serverBox);

    auto* signIns = new QButtonGroup(this);
    auto* signInRow = new QHBoxLayout;
    signInRow->setSpacing(16);
    // One entry for each way to sign in: object name, text with its access key, and the getter,
    // setter and change signal bindRadio needs. The order here is the order on screen.
    const struct {
        const char* name;
        const char* text;
        bool (PickDatabaseViewModel::*read)() const;
        void (PickDatabaseViewModel::*write)(bool);
        void (PickDatabaseViewModel::*changed)();
    } choices[] = {
        {"WindowsChoice", "&Windows account", &PickDatabaseViewModel::useWindows, &PickDatabaseViewModel::setUseWindows,
         &PickDatabaseViewModel::useWindowsChanged},
        {"EntraChoice", "&Entra account", &PickDatabaseViewModel::useEntra, &PickDatabaseViewModel::setUseEntra,
         &PickDatabaseViewModel::useEntraChanged},
        {"SqlLoginChoice", "S&QL login", &PickDatabaseViewModel::useSqlLogin, &PickDatabaseViewModel::setUseSqlLogin,
         &PickDatabaseViewModel::useSqlLoginChanged},
    };
    for (const auto& choice : choices) {
        auto* radio = new QRadioButton(QString::fromUtf8(choice.text), serverPart);
        radio->setObjectName(QString::fromUtf8(choice.name));
        // The button joins the group before it is bound, so a check that the binding sets at once
        // already counts for the exclusive choice.
        signIns->addButton(radio);
        bindRadio(radio, m, choice.read, choice.write, choice.changed);
        signInRow->addWidget(radio);
    }
    signInRow->addStretch(1);
    serverStack->addLayout(signInRow);

    auto* loginRow = new QWidget(serverPart);
    loginRow->setObjectName(QStringLiteral("LoginRow"));
    desktop::bindVisible(loginRow, m, &PickDatabaseViewModel::useSqlLogin, &PickDatabaseViewModel::useSqlLoginChanged);
    auto* loginGrid = new QGridLayout(loginRow);
    loginGrid->setContentsMargins(0, 0, 0, 0);
    loginGrid->setHorizontalSpacing(8);
    loginGrid->setColumnStretch(0, 1);
    loginGrid->setColumnStretch(1, 1);
    auto* userBox = textBox(QStringLiteral("UserNameBox"), QStringLiteral("Login, such as sa"), loginRow);
    desktop::bindEdit(userBox, m, &PickDatabaseViewModel::userName, &PickDatabaseViewModel::setUserName,
                      &PickDatabaseViewModel::userNameChanged);
    auto* passwordBox = new QLineEdit(loginRow);
    passwordBox->setObjectName(QStringLiteral("PasswordBox"));
    passwordBox->setPlaceholderText(QStringLiteral("Password"));
    desktop::hideTyping(passwordBox, QChar(0x2022));
    desktop::addRevealButton(passwordBox)->setObjectName(QStringLiteral("RevealPasswordAction"));
    desktop::bindEdit(passwordBox, m, &PickDatabaseViewModel::password, &PickDatabaseViewModel::setPassword,
                      &PickDatabaseViewModel::passwordChanged);
    desktop::addAccessKey(userBox, u'L');
    desktop::addAccessKey(passwordBox, u'P');
    loginGrid->addWidget(userBox, 0, 0);
    loginGrid->addWidget(passwordBox, 0, 1);
    serverStack->addWidget(loginRow);

    auto* rememberBox =
        new QCheckBox(QStringLiteral("&Remember the password in the system's secure store"), serverPart);
    rememberBox->setObjectName(QStringLiteral("RememberBox"));
    desktop::bindChecked(rememberBox, m, &PickDatabaseViewModel::rememberPassword,
                         &PickDatabaseViewModel::setRememberPassword, &PickDatabaseViewModel::rememberPasswordChanged);
    desktop::bindVisible(rememberBox, m, &PickDatabaseViewModel::useSqlLogin,
                         &PickDatabaseViewModel::useSqlLoginChanged);
    serverStack->addWidget(rememberBox);

    auto* trustBox = new QCheckBox(QStringLiteral("Trust the server's certi&ficate"), serverPart);
    trustBox->setObjectName(QStringLiteral("TrustBox"));
    desktop::bindChecked(trustBox, m, &PickDatabaseViewModel::trustServerCertificate,
                         &PickDatabaseViewModel::setTrustServerCertificate,
                         &PickDatabaseViewModel::trustServerCertificateChanged);
    serverStack->addWidget(trustBox);

    serverStack->addWidget(smallNote(
        QStringLiteral("SignInNote"),
        QStringLiteral("Windows and Entra need no password; Entra uses the account signed in at the top right. A SQL "
                       "login's password is kept until the app closes, or in the system's secure store if you tick "
                       "Remember; never in a file. Trust the certificate only for servers on your own network with a "
                       "self-signed one."),
        serverPart));

    auto* listButton = button(QStringLiteral("ListButton"), QStringLiteral("L&ist databases"), this);
    desktop::bindCommand(listButton, model.listCommand());
    // The password is the last field of the sign-in; Enter there goes on to what its button does next.
    connect(passwordBox, &QLineEdit::returnPressed, listButton, [listButton] {
        if (listButton->isEnabled())
            listButton->click();
    });
    auto* tickAllButton = button(QStringLiteral("TickAllButton"), QStringLiteral("&Tick all"), this);
    tickAllButton->setToolTip(QStringLiteral("Tick every database found, or clear them all"));
    desktop::bindCommand(tickAllButton, model.tickAllCommand());
    DatabaseChoices* found = model.choices();
    auto* busy = new desktop::BusyNote(this);
    busy->setObjectName(QStringLiteral("BusyNote"));
    desktop::bindVisible(busy, m, &PickDatabaseViewModel::isBusy, &PickDatabaseViewModel::isBusyChanged);
    auto* statusText = desktop::wrappedLabel(QStringLiteral("StatusText"), QString(), {QStringLiteral("muted")}, this);
    desktop::bindText(statusText, m, &PickDatabaseViewModel::status, &PickDatabaseViewModel::statusChanged);
    // The status is optional: without one the label is hidden, not left as a blank line.
    desktop::bindVisible(statusText, m, [](const PickDatabaseViewModel* vm) { return vm->status().has_value(); },
                         &PickDatabaseViewModel::statusChanged);
    auto* listRow = new QHBoxLayout;
    listRow->setSpacing(8);
    listRow->addWidget(listButton, 0, Qt::AlignVCenter);
    listRow->addWidget(tickAllButton, 0, Qt::AlignVCenter);
    listRow->addWidget(busy, 0, Qt::AlignVCenter);
    listRow->addWidget(statusText, 1, Qt::AlignVCenter);
    // Without a status the buttons keep their own width; the row's room is left empty.
    listRow->addStretch(0);

    auto* top = new QVBoxLayout;
    top->setSpacing(10);
    top->addWidget(heading);
    top->addLayout(sourceRow);
    top->addWidget(azureNote);
    top->addWidget(serverPart);
    top->addLayout(listRow);

    // The found databases.
    auto* list = new ChoiceList(this);
    list->setObjectName(QStringLiteral("ChoiceList"));
    list->setItemDelegate(new ChoiceDelegate(list));
    list->setModel(found);
    // A new number of rows changes the height the list asks for. updateGeometry passes that on to
    // the layout, and the layout request it causes brings the window to fitHeight.
    auto showRows = [list, tickAllButton, found] {
        tickAllButton->setVisible(found->count() > 0);
        list->updateGeometry();
    };
    // Run once here, as the model may already hold databases before the first countChanged.
    showRows();
    connect(found, &DatabaseChoices::countChanged, this, showRows);

    // The bottom part: a typed name, the error, and the buttons.
    auto* databaseBox = textBox(QStringLiteral("DatabaseBox"), QStringLiteral("Or type a database's name"), this);
    desktop::bindEdit(databaseBox, m, &PickDatabaseViewModel::databaseName, &PickDatabaseViewModel::setDatabaseName,
                      &PickDatabaseViewModel::databaseNameChanged);
    desktop::bindVisible(databaseBox, m, [](const PickDatabaseViewModel* vm) { return !vm->isAzure(); },
                         &PickDatabaseViewModel::isAzureChanged);
    desktop::addAccessKey(databaseBox, u'D');
    auto* errorText = desktop::wrappedLabel(QStringLiteral("ErrorText"), QString(), {QStringLiteral("error")}, this);
    desktop::bindText(errorText, m, &PickDatabaseViewModel::error, &PickDatabaseViewModel::errorChanged);
    desktop::bindVisible(errorText, m, [](const PickDatabaseViewModel* vm) { return vm->error().has_value(); },
                         &PickDatabaseViewModel::errorChanged);
    auto* add = button(QStringLiteral("AddButton"), QStringLiteral("&Add databases"), this);
    QuarlendStyles::setClasses(add, {QStringLiteral("accent")});
    bindPickButton(add, m);
    auto* cancel = button(QStringLiteral("CancelButton"), QStringLiteral("&Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QPushButton* padded : {add, cancel})
        padded->setStyleSheet(QStringLiteral("padding: 5px 16px;"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(add);
    buttons->addWidget(cancel);

    auto* bottom = new QVBoxLayout;
    bottom->setSpacing(10);
    bottom->addWidget(databaseBox);
    bottom->addWidget(errorText);
    bottom->addLayout(buttons);

    // A small screen may not hold it all: the content scrolls inside the window rather than being squeezed.
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("Content"));
    auto* scroll = new QScrollArea(this);
    // fitHeight looks the scroll area up by this name, so the two must stay the same.
    scroll->setObjectName(QStringLiteral("ContentScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content takes the viewport's width, so its text wraps instead of running out sideways,
    // and what does not fit scrolls vertically.
    scroll->setWidgetResizable(true);
    // Tab walks the fields; the wheel and the scroll bar move the content.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(scroll);
    // The widgets above were made with the dialog as their parent. Adding their layouts to this
    // one moves them into content_, which is what makes them scroll.
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(0);
    stack->addLayout(top);
    stack->addSpacing(12);
    stack->addWidget(list, 1);
    stack->addSpacing(12);
    stack->addLayout(bottom);
    // Hands content_, made without a parent, over to the scroll area, which deletes it from now
    // on. Its layout has to be in place before this call.
    scroll->setWidget(content_);
    // Comes after setWidget on purpose: that call turns the content's background filling on, so
    // switching it off earlier would have no effect.
    content_->setAutoFillBackground(false);
    // A layout request goes to the widget whose layout changed. Changes among the fields therefore
    // arrive at content_ and not at the dialog's own event(), and the filter catches them there.
    content_->installEventFilter(this);

    // Add only starts the pick; the window stays open until the model reports that it is done. The
    // check is needed because the signal tells of a change, not of its direction.
    connect(m, &PickDatabaseViewModel::isDoneChanged, this, [this] {
        if (model_.isDone())
            accept();
    });
    // Last, because it needs the content's layout and the scroll area made above.
    fitHeight();
}

PickDatabaseWindow::~PickDatabaseWindow() = default;

// Opens the window over its owner without blocking and finishes once it has closed. The model is
// held by reference across the wait, so the caller must keep it alive until then.
QCoro::Task<> PickDatabaseWindow::showAsync(PickDatabaseViewModel& model, QWidget* owner)
{
    // The pointer turns null if something else destroys the window, such as the deletion of its
    // owner; deleting null at the end then does nothing.
    QPointer<PickDatabaseWindow> window = new PickDatabaseWindow(model, owner);
    window->open();
    // The window is deleted here, after its finished signal has been handled, not when it closes.
    co_await qCoro(window.data(), &QDialog::finished);
    delete window.data();
}

// The width is fixed and only the height follows the content. With a maximum of 700, content of
// 450 gives 450 and content of 900 gives 700, the rest being reached by scrolling.
QSize PickDatabaseWindow::sizeFor(int contentHeight)
{
    return {windowWidth, std::clamp(contentHeight, 0, maximumHeight)};
}

// How far the top has to move up, in device pixels, for the centre to stay where it was: half the
// growth, and negative when the window shrinks. A growth of 30 at a scaling of 1.25 gives 18.75,
// so 19. By default nearbyint rounds a half to the even number, so 2.5 becomes 2.
int PickDatabaseWindow::centringShift(double growth, double scaling)
{
    const double shift = std::nearbyint(growth * scaling * 0.5);
    // NaN is sorted out first because it fails both comparisons below and would reach the cast.
    // Converting a NaN or a number outside int's range to int is undefined, so the limits are
    // returned for what lies beyond them.
    if (std::isnan(shift))
        return 0;
    if (shift >= double(INT_MAX))
        return INT_MAX;
    if (shift <= double(INT_MIN))
        return INT_MIN;
    return int(shift);
}

// The new top after a shift, held at or below the work area's upper edge when that is known. A top
// of 20 and a shift of 50 give -30, which becomes 0 with a work area starting at 0 and stays -30
// without one. A negative shift moves down: 100 and -25 give 125.
int PickDatabaseWindow::shiftedTop(int top, int shift, std::optional<int> workAreaTop)
{
    // Subtracted in 64 bits, as the difference of two ints may not fit an int; the last line
    // brings it back into range.
    const qint64 moved = qint64(top) - shift;
    const qint64 floor = workAreaTop ? std::max<qint64>(moved, *workAreaTop) : moved;
    return int(std::clamp<qint64>(floor, INT_MIN, INT_MAX));
}

void PickDatabaseWindow::done(int result)
{
    QDialog::done(result);
    // Accepting, rejecting and the title bar's close button all come through done(), so both
    // cancel commands run however the window was closed.
    model_.listCancelCommand()->execute();
    model_.pickCancelCommand()->execute();
}

bool PickDatabaseWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Something shown, hidden or changed inside the scrolled content: the height follows it.
    if (watched == content_ && event->type() == QEvent::LayoutRequest)
        fitHeight();
    // The event is passed on and not swallowed: the content still needs it to lay itself out.
    return QDialog::eventFilter(watched, event);
}

bool PickDatabaseWindow::event(QEvent* event)
{
    // The base class goes first, so the dialog has dealt with the request itself before its height
    // is set anew.
    const bool handled = QDialog::event(event);
    // Something shown, hidden or changed inside: the height follows the content.
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void PickDatabaseWindow::showEvent(QShowEvent* event)
{
    // The styles are applied now: the size they give is the one the window opens with, centred over its owner.
    fitHeight();
    QDialog::showEvent(event);
    // Set after the base call, in which QDialog places the window. Resizes up to here belong to
    // the opening and must not shift it; later ones do.
    opened_ = true;
}

void PickDatabaseWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Leaves out sizes set before the window was shown, and a resize without a valid old size,
    // from which no growth can be told.
    if (!opened_ || !event->oldSize().isValid())
        return;
    // The shift is worked out in device pixels and turned back for move(), which takes logical
    // ones. Growing from 400 to 440 at a scaling of 1.5 gives a shift of 30; a top of 200 is 300
    // in device pixels, becomes 270 and ends as 180, which is 20 higher, half the growth.
    const double scaling = devicePixelRatioF();
    const int shift = centringShift(double(event->size().height() - event->oldSize().height()), scaling);
    if (shift == 0)
        return;
    // Stays none when the window's centre lies on no screen; the top is then not held back.
    std::optional<int> workAreaTop;
    if (const QScreen* screen = QGuiApplication::screenAt(frameGeometry().center()))
        workAreaTop = int(std::lround(screen->availableGeometry().top() * scaling));
    const int top = shiftedTop(int(std::lround(y() * scaling)), shift, workAreaTop);
    // Only the top changes. The width is fixed, so the window keeps its centre sideways without a
    // move.
    move(x(), int(std::lround(top / scaling)));
}

void PickDatabaseWindow::fitHeight()
{
    QLayout* layout = content_ ? content_->layout() : nullptr;
    if (!layout)
        return;
    // Wrapped labels and the list need more height the narrower they are, so the layout is asked
    // for its height at the window's width. Its plain size hint serves only when nothing in it
    // depends on the width.
    const int content = layout->hasHeightForWidth() ? layout->totalHeightForWidth(windowWidth)
                                                    : layout->totalSizeHint().height();
    // Setting the size it already has resizes nothing, so the layout requests that lead here come
    // to rest once the height is right.
    setFixedSize(sizeFor(content));
    // A bar shown for content that fits narrows it, which makes its wrapped lines taller and keeps the bar there.
    if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("ContentScroll")))
        scroll->setVerticalScrollBarPolicy(content > maximumHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

} // namespace quarlend::app
