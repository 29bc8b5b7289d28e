#include "desktop/assistant/assistant_panel.h"

#include "core/clipboard_writer.h"
#include "desktop/assistant/assistant_entry_view.h"
#include "desktop/assistant/assistant_settings_window.h"
#include "desktop/assistant/assistant_view_model.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/binding.h"
#include "desktop/widgets/dialog_layout.h"
#include "desktop/widgets/frame_updates.h"
#include "platform/fire_and_forget.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quarlend::desktop {

namespace {

constexpr int questionMaximumHeight = 120;
// How deep the conversation's widgets nest, from a block's text up to the scroll area.
constexpr int layoutLevels = 8;

QToolButton* iconButton(IconKey icon, const QString& name, const QString& toolTip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QuarlendStyles::icon(icon));
    button->setAccessibleName(name);
    button->setToolTip(toolTip);
    QuarlendStyles::setClasses(button, {QStringLiteral("icon")});
    return button;
}

QString askPlaceholder()
{
    return QStringLiteral("Ask the assistant. Ctrl+Enter sends.");
}

QString setUpFirstPlaceholder()
{
    return QStringLiteral("Set up the assistant first: pick a provider and a model, and save your key.");
}

} // namespace

AssistantPanel::AssistantPanel(QWidget* parent)
    : QWidget(parent), updates_(new FrameUpdates(this))
{
    setMinimumWidth(280);
    connect(updates_, &FrameUpdates::applied, this, &AssistantPanel::layOutNow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(header());
    layout->addWidget(conversation(), 1);
    error_ = wrappedLabel(QStringLiteral("Error"), QString(), {QStringLiteral("error")}, this);
    error_->setVisible(false);
    layout->addWidget(error_);
    layout->addWidget(questionRow());
    // Without a model there is nothing to set up, ask or stop.
    setUp_->setVisible(false);
    hint_->setVisible(false);
    stop_->setVisible(false);
    ask_->setEnabled(false);
}

AssistantPanel::~AssistantPanel() = default;

QWidget* AssistantPanel::header()
{
    auto* header = new QWidget(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    names->addWidget(headingLabel(QStringLiteral("Quarlend AI Assistant"), header));
    using_ = new QLabel(header);
    using_->setObjectName(QStringLiteral("Using"));
    QFont small = using_->font();
    small.setPixelSize(12);
    using_->setFont(small);
    QuarlendStyles::setClasses(using_, {QStringLiteral("muted")});
    using_->setVisible(false);
    names->addWidget(using_);
    layout->addLayout(names, 1);
    layout->setAlignment(names, Qt::AlignVCenter);

    clear_ = iconButton(IconKey::IconClear, QStringLiteral("Clear"), QStringLiteral("Clear the conversation"), header);
    clear_->setEnabled(false);
    settings_ = iconButton(IconKey::IconSettings, QStringLiteral("Settings"),
                           QStringLiteral("Settings: the provider, the model and your key"), header);
    popOut_ = iconButton(IconKey::IconPopOut, QStringLiteral("Pop out"),
                         QStringLiteral("Pop out: show the assistant in a window of its own"), header);
    popOut_->setVisible(false);
    dock_ = iconButton(IconKey::IconDock, QStringLiteral("Dock"), QStringLiteral("Dock: put the assistant back beside the tool"),
                       header);
    dock_->setVisible(false);
    for (QToolButton* button : {clear_, settings_, popOut_, dock_})
        layout->addWidget(button);
    connect(settings_, &QToolButton::clicked, this, &AssistantPanel::onSettings);
    connect(popOut_, &QToolButton::clicked, this, &AssistantPanel::popOutRequested);
    connect(dock_, &QToolButton::clicked, this, &AssistantPanel::dockRequested);
    return header;
}

QWidget* AssistantPanel::conversation()
{
    conversation_ = new QScrollArea(this);
    conversation_->setObjectName(QStringLiteral("Conversation"));
    conversation_->setFrameShape(QFrame::NoFrame);
    conversation_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    conversation_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    conversation_->setWidgetResizable(true);
    // While a scroll bar shows only as needed, a scroll area whose content is taller than it asks the content's
    // height again at each of the scroll bar's widths, a pixel narrower each time, at every layout: a growing
    // answer would lay its text out some fifteen times a frame. Once the conversation needs the bar it keeps it,
    // which looks the same and asks once, until the conversation fits again.
    QScrollBar* bar = conversation_->verticalScrollBar();
    connect(
        bar, &QScrollBar::rangeChanged, this,
        [this](int, int most) {
            // Set only when it changes: setting it lays out the scroll area again even when it stays.
            const Qt::ScrollBarPolicy policy = most > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
            if (conversation_->verticalScrollBarPolicy() != policy)
                conversation_->setVerticalScrollBarPolicy(policy);
        },
        Qt::QueuedConnection);
    auto* content = new QWidget(conversation_);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* card = new QFrame(content);
    setUp_ = card;
    card->setObjectName(QStringLiteral("SetUp"));
    QuarlendStyles::setClasses(card, {QStringLiteral("card")});
    auto* cardLayout = new QVBoxLayout(card);
    // The card's padding is the style sheet's.
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(8);
    cardLayout->addWidget(headingLabel(QStringLiteral("Bring your own key"), card));
    cardLayout->addWidget(mutedLabel(
        QStringLiteral("Pick Anthropic or OpenAI, name a model, and paste your key. Quarlend keeps the key in the "
                       "system's secure store and sends it only to that provider, with what you are looking at as "
                       "context. Secret values and passwords never leave."),
        card));
    cardLayout->addWidget(mutedLabel(
        QStringLiteral("Your question, the script and up to five rows of each result set of the last run go to the "
                       "chosen provider, with secrets scrubbed."),
        card));
    auto* setUpButton = new QPushButton(QStringLiteral("Set up the assistant"), card);
    setUpButton->setObjectName(QStringLiteral("SetUpButton"));
    QuarlendStyles::setClasses(setUpButton, {QStringLiteral("accent")});
    cardLayout->addWidget(setUpButton, 0, Qt::AlignLeft);
    connect(setUpButton, &QPushButton::clicked, this, &AssistantPanel::onSettings);
    layout->addWidget(card);

    hint_ = mutedLabel(QStringLiteral("Ask about what you are looking at. The assistant sees your list, its script "
                                      "and up to five rows of each result set; secrets are scrubbed."),
                       content);
    hint_->setObjectName(QStringLiteral("Hint"));
    hint_->setContentsMargins(0, 0, 0, 12);
    layout->addWidget(hint_);

    entries_ = new QVBoxLayout();
    entries_->setSpacing(0);
    layout->addLayout(entries_);
    layout->addStretch(1);
    conversation_->setWidget(content);
    return conversation_;
}

QWidget* AssistantPanel::questionRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    question_ = new QPlainTextEdit(row);
    question_->setObjectName(QStringLiteral("Question"));
    question_->setPlaceholderText(askPlaceholder());
    question_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    question_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    question_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Seen before the box itself handles the key, so Ctrl+Enter never becomes a line break.
    question_->installEventFilter(this);
    connect(question_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &AssistantPanel::fitQuestion);
    layout->addWidget(question_, 1);
    fitQuestion();

    auto* buttons = new QVBoxLayout();
    buttons->addStretch(1);
    ask_ = new QPushButton(QStringLiteral("Ask"), row);
    ask_->setObjectName(QStringLiteral("Ask"));
    QuarlendStyles::setClasses(ask_, {QStringLiteral("accent")});
    stop_ = new QPushButton(QStringLiteral("Stop"), row);
    stop_->setObjectName(QStringLiteral("Stop"));
    buttons->addWidget(ask_);
    buttons->addWidget(stop_);
    layout->addLayout(buttons);
    return row;
}

void AssistantPanel::setAssistant(AssistantViewModel* assistant)
{
    if (assistant_ || !assistant)
        return;
    assistant_ = assistant;
    if (!assistant_->copyAction())
        assistant_->setCopyAction(&core::ClipboardWriter::setText);
    bind();
}

void AssistantPanel::bind()
{
    AssistantViewModel* model = assistant_;
    bindText(using_, model, &AssistantViewModel::usingText, &AssistantViewModel::usingTextChanged);
    bindVisible(using_, model, &AssistantViewModel::isSetUp, &AssistantViewModel::isSetUpChanged);
    bindCommand(clear_, model->clearCommand());
    detail::follow(setUp_, model, &AssistantViewModel::isSetUp, &AssistantViewModel::isSetUpChanged,
                   [this](bool isSetUp) { setUp_->setVisible(!isSetUp); });
    auto showHint = [this, model] { hint_->setVisible(model->isSetUp() && model->isEmpty()); };
    showHint();
    connect(model, &AssistantViewModel::isSetUpChanged, hint_, showHint);
    connect(model, &AssistantViewModel::isEmptyChanged, hint_, showHint);
    bindText(error_, model, &AssistantViewModel::error, &AssistantViewModel::errorChanged);
    detail::follow(error_, model, &AssistantViewModel::error, &AssistantViewModel::errorChanged,
                   [this](const std::optional<QString>& error) { error_->setVisible(error.has_value()); });
    bindEdit(question_, model, &AssistantViewModel::input, &AssistantViewModel::setInput,
             &AssistantViewModel::inputChanged);
    bindEnabled(question_, model, &AssistantViewModel::isSetUp, &AssistantViewModel::isSetUpChanged);
    // A box that takes no typing says why in its own place, where the person is about to type.
    detail::follow(question_, model, &AssistantViewModel::isSetUp, &AssistantViewModel::isSetUpChanged,
                   [this](bool isSetUp) {
                       question_->setPlaceholderText(isSetUp ? askPlaceholder() : setUpFirstPlaceholder());
                   });
    bindCommand(ask_, model->sendCommand());
    bindCommand(stop_, model->askCancelCommand());
    detail::follow(ask_, model, &AssistantViewModel::isBusy, &AssistantViewModel::isBusyChanged, [this](bool busy) {
        ask_->setVisible(!busy);
        stop_->setVisible(busy);
    });

    for (int i = 0; i < model->messages().size(); ++i)
        insertEntry(i);
    connect(model, &AssistantViewModel::messageInserted, this, [this](int index) {
        insertEntry(index);
        scrollToEnd();
    });
    connect(model, &AssistantViewModel::messageRemoved, this, [this](int index) {
        removeEntry(index);
        scrollToEnd();
    });
}

void AssistantPanel::setCanPopOut(bool can)
{
    canPopOut_ = can;
    popOut_->setVisible(can);
}

void AssistantPanel::setCanDock(bool can)
{
    canDock_ = can;
    dock_->setVisible(can);
}

void AssistantPanel::showPendingText()
{
    updates_->flush();
}

bool AssistantPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != question_ || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter || !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    if (assistant_ && assistant_->sendCommand()->canExecute())
        assistant_->sendCommand()->execute();
    return true;
}

void AssistantPanel::onSettings()
{
    if (assistant_)
        platform::startDetached(settingsAsync());
}

QCoro::Task<> AssistantPanel::settingsAsync()
{
    // The model outlives the panel; the panel may be gone once the dialog has closed.
    AssistantViewModel* model = assistant_;
    QPointer<AssistantPanel> self(this);
    co_await AssistantSettingsWindow::showAsync(model->service(), window());
    model->refresh();
    if (!self)
        co_return;
    // The window manager may leave no window active when the dialog goes.
    self->window()->activateWindow();
    self->question_->setFocus(Qt::OtherFocusReason);
}

void AssistantPanel::insertEntry(int index)
{
    auto* view = new AssistantEntryView(assistant_->messages().at(index), assistant_, updates_, this);
    entryViews_.insert(index, view);
    entries_->insertWidget(index, view);
    // Shown now rather than at the next turn of the event loop, so the scroll to the end counts it.
    view->show();
}

void AssistantPanel::removeEntry(int index)
{
    delete entryViews_.takeAt(index);
}

void AssistantPanel::scrollToEnd()
{
    // The scroll area takes its content's new height at once rather than at its next layout request.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(conversation_, &request);
    conversation_->verticalScrollBar()->setValue(conversation_->verticalScrollBar()->maximum());
}

// Each level of the conversation lays out at its own layout request, a level a turn of the event loop, and each
// turn would draw a half laid out frame: the levels that wait are laid out here, the deepest first, before the
// frame is drawn. Only the panel's own: the window around it lays out at its own turn, not in the panel's frame.
void AssistantPanel::layOutNow()
{
    QList<QWidget*> widgets = findChildren<QWidget*>();
    std::reverse(widgets.begin(), widgets.end());
    widgets.append(this);
    for (int level = 0; level < layoutLevels; ++level) {
        for (QWidget* widget : std::as_const(widgets))
            QCoreApplication::sendPostedEvents(widget, QEvent::LayoutRequest);
    }
}

void AssistantPanel::fitQuestion()
{
    // The box grows with its lines, from two up to its maximum height.
    const int lines = std::max(2, int(std::ceil(question_->document()->documentLayout()->documentSize().height())));
    const QMargins margins = question_->contentsMargins();
    const int height = lines * question_->fontMetrics().lineSpacing()
                       + int(2 * question_->document()->documentMargin()) + margins.top() + margins.bottom();
    question_->setFixedHeight(std::min(questionMaximumHeight, height));
}

} // namespace quarlend::desktop
