// The assistant panel driven as a person drives it: typing into the question box, keys, buttons, and the
// conversation that a scripted provider streams into it.
#include "desktop/assistant/assistant_panel.h"

#include "assistant/assistant_service.h"
#include "core/clipboard_writer.h"
#include "desktop/assistant/assistant_entry_view.h"
#include "desktop/assistant/assistant_view_model.h"
#include "desktop/widgets/plain_text.h"
#include "desktop/widgets/wrapping_text.h"
#include "desktop/styles/quarlend_styles.h"

#include "../../common/qt_print.h"
#include "../opened_links.h"
#include "../wait_until.h"
#include "assistant_panel_probe.h"
#include "scripted_assistant.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

using namespace assistant;
using testing::answerReply;
using testing::blockTexts;
using testing::callsReply;
using testing::MemorySecretStore;
using testing::named;
using testing::ScriptedProvider;
using testing::shown;
using testing::Step;
using testing::StreamGate;
using testing::waitUntil;

// The header's button with that accessible name.
QToolButton* headerButton(const QWidget* panel, const QString& name)
{
    for (QToolButton* button : panel->findChildren<QToolButton*>()) {
        if (button->accessibleName() == name && button->objectName().isEmpty())
            return button;
    }
    return nullptr;
}

class AssistantPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QuarlendStyles::apply(*qApp, Theme::Light);
        ASSERT_TRUE(temp.isValid());
        setUpAssistant();
    }

    void setUpAssistant()
    {
        AssistantSettingsStore(settingsPath).save(AssistantSettings{AssistantProvider::Anthropic, std::nullopt, u"claude-x"_qs});
        secrets->values.insert(AssistantSecrets::key(AssistantProvider::Anthropic), u"key"_qs);
    }

    // The panel on a model whose copies the test keeps, shown at the given size.
    void open(int width = 360, int height = 640, bool withCopy = true)
    {
        AssistantViewModel::CopyFunction copy;
        if (withCopy)
            copy = [this](const QString& text) { copied.append(text); };
        const auto context = [] {
            AssistantContext sent;
            sent.tool = u"T"_qs;
            return sent;
        };
        model = std::make_unique<AssistantViewModel>(service, context, copy, actions());
        panel = std::make_unique<AssistantPanel>();
        panel->setAssistant(model.get());
        panel->resize(width, height);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    AssistantActions actions()
    {
        AssistantActions offered;
        offered.offered = {AssistantAction{u"write"_qs, u"Writes"_qs, u"{}"_qs, true}};
        offered.run = [this](AssistantCall call, platform::CancelToken) -> QCoro::Task<QString> {
            co_return longResult ? QStringList(40, u"A row of the result."_qs).join(u'\n') : call.name + u" done"_qs;
        };
        return offered;
    }

    QPlainTextEdit* question() const { return named<QPlainTextEdit>(panel.get(), u"Question"_qs); }

    // Types the question and sends it with the keys a person uses.
    void ask(const QString& text, Qt::KeyboardModifiers send = Qt::ControlModifier)
    {
        testing::ask(*panel, text, send);
    }

    bool idle() const { return waitUntil([this] { return !model->isBusy(); }); }

    AssistantEntryView* entryView(int index) const { return testing::entryView(*panel, index); }

    int entryViewCount() const { return int(panel->findChildren<AssistantEntryView*>().size()); }

    QTemporaryDir temp;
    QString settingsPath = temp.path() + u"/assistant.json"_qs;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    AssistantService service{AssistantSettingsStore(settingsPath), AssistantSecrets(secrets), provider};
    std::unique_ptr<AssistantViewModel> model;
    std::unique_ptr<AssistantPanel> panel;
    QStringList copied;
    bool longResult = false;
};

// A line of code far wider than the panel breaks inside the code box instead of widening the panel.
TEST_F(AssistantPanelTest, LongCodeLineWrapsInsideANarrowPanel)
{
    const QString line = u"SELECT "_qs + QString(493, u'x');
    provider->steps = {Step{{u"Here:\n```sql\n"_qs, line, u"\n```"_qs}, answerReply(u"Here:\n```sql\n"_qs + line + u"\n```"_qs)}};
    open(320, 600);

    ask(u"Show it"_qs);
    ASSERT_TRUE(idle());
    WrappingText* code = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        QWidget* answer = entryView(1);
        code = answer ? named<WrappingText>(answer, u"CodeText"_qs) : nullptr;
        // Laid out at last: the layouts above it follow one after the other.
        return code && code->plainText() == line && shown(code)
               && code->height() > 5 * QFontMetrics(code->font()).lineSpacing();
    })) << "the line did not wrap";

    EXPECT_EQ(panel->width(), 320);
    EXPECT_LE(panel->minimumSizeHint().width(), 320);
    const QRect box(code->mapTo(panel.get(), QPoint()), code->size());
    EXPECT_GE(box.left(), 0);
    EXPECT_LE(box.right(), panel->width()) << "the code line widened its box";
    EXPECT_EQ(code->height(), code->heightForWidth(code->width())) << "cut off";
    EXPECT_EQ(named<QScrollArea>(panel.get(), u"Conversation"_qs)->horizontalScrollBar()->maximum(), 0);
}

// White space shows as written, in the question and in the answer, in prose and in inline code.
TEST_F(AssistantPanelTest, WhiteSpaceShowsAsWrittenInQuestionsAndAnswers)
{
    const QString question = u"Why  two   spaces?    `x  y`"_qs;
    const QString answer = u"| db    | rows |\n|-------|------|\n    - nested `a   b`\n\tend"_qs;
    provider->steps = {Step{{answer}, answerReply(answer)}};
    open();

    ask(question);
    ASSERT_TRUE(idle());

    const QStringList shownQuestion{u"Why  two   spaces?    x  y"_qs};
    const QStringList shownAnswer{u"| db    | rows |\n|-------|------|\n    - nested a   b\n\tend"_qs};
    EXPECT_TRUE(waitUntil([&] {
        return blockTexts(entryView(0)) == shownQuestion && blockTexts(entryView(1)) == shownAnswer;
    })) << blockTexts(entryView(0)).join(u'|').toStdString() << "\n"
        << blockTexts(entryView(1)).join(u'|').toStdString();
}

// A line of code breaks between its words where it has them, and inside a word only where it has none.
TEST_F(AssistantPanelTest, CodeBreaksBetweenWordsWhereTheLineHasThem)
{
    // Every word fits a line of the narrow panel; the line as a whole does not.
    const QString line = u"select name, compatibility_level, is_read_only, recovery_model_desc, state_desc "
                         "from sys.databases"_qs;
    const QString answer = u"```sql\n"_qs + line + u"\n```"_qs;
    provider->steps = {Step{{answer}, answerReply(answer)}};
    open(320, 600);

    ask(u"Show it"_qs);
    ASSERT_TRUE(idle());
    WrappingText* code = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        QWidget* shownAnswer = entryView(1);
        code = shownAnswer ? named<WrappingText>(shownAnswer, u"CodeText"_qs) : nullptr;
        return code && code->plainText() == line && shown(code)
               && code->height() > 2 * QFontMetrics(code->font()).lineSpacing();
    })) << "the line did not wrap";

    const QTextLayout* layout = code->document()->firstBlock().layout();
    ASSERT_GT(layout->lineCount(), 1);
    for (int i = 1; i < layout->lineCount(); ++i) {
        const int start = layout->lineAt(i).textStart();
        EXPECT_EQ(line.at(start - 1), u' ') << "line " << i << " starts inside a word: "
                                             << line.mid(start).toStdString();
    }
}

// An answer is shown as its characters: markup in it is neither rendered nor followed.
TEST_F(AssistantPanelTest, MarkupInAnAnswerShowsAsItsCharacters)
{
    struct Case {
        QString answer;
        QString shown;
    };
    const QList<Case> cases{
        {u"<b>x</b><a href=\"https://evil.example/\">y</a>"_qs, u"<b>x</b><a href=\"https://evil.example/\">y</a>"_qs},
        {u"Use `<a href='https://evil.example/'>z</a>` & <img src=x>"_qs,
         u"Use <a href='https://evil.example/'>z</a> & <img src=x>"_qs},
        {u"&amp; &lt;b&gt; &#65;"_qs, u"&amp; &lt;b&gt; &#65;"_qs},
    };
    testing::OpenedLinks links({u"https"_qs, u"http"_qs, u"file"_qs});
    open();
    for (const Case& c : cases) {
        provider->steps = {Step{{c.answer}, answerReply(c.answer)}};
        ask(u"Q"_qs);
        ASSERT_TRUE(idle());
        QWidget* answer = entryView(int(model->messages().size()) - 1);
        ASSERT_TRUE(waitUntil([&] { return blockTexts(answer) == QStringList{c.shown}; })) << c.answer.toStdString();
        auto* prose = named<WrappingText>(answer, u"Prose"_qs);
        for (QTextBlock block = prose->document()->begin(); block.isValid(); block = block.next()) {
            for (auto part = block.begin(); !part.atEnd(); ++part)
                EXPECT_FALSE(part.fragment().charFormat().isAnchor()) << c.answer.toStdString();
        }
        QTest::mouseClick(prose, Qt::LeftButton, {}, QPoint(prose->width() / 2, prose->height() / 2));
        QTest::mouseClick(prose, Qt::LeftButton, {}, QPoint(4, 4));
    }
    EXPECT_TRUE(links.opened.isEmpty());
}

// An action that changes something waits with Run and Skip; typed words answer it too.
TEST_F(AssistantPanelTest, ActionWaitsForRunSkipOrTypedWords)
{
    struct Case {
        const char* decide;
        QString result;
        std::optional<QString> note;
    };
    const QList<Case> cases{
        {"Run", u"write done"_qs, std::nullopt},
        {"Skip", u"The user said no, so this did not run."_qs, u"Skipped."_qs},
        {"words", u"The user did not run this and said: only the first"_qs, u"Skipped. You said: only the first"_qs},
    };
    open(420, 700);
    for (const Case& c : cases) {
        provider->steps = {Step{{}, callsReply(u""_qs, {AssistantCall{u"c1"_qs, u"write"_qs,
                                                                       u"{\"sql\": \"DELETE FROM t\"}"_qs}})},
                           Step{{u"Done."_qs}, answerReply(u"Done."_qs)}};
        model->clearCommand()->execute();
        ask(u"Tidy"_qs);
        QWidget* action = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            action = entryView(1);
            return action && shown(named(action, u"Decision"_qs));
        })) << c.decide;
        EXPECT_EQ(named<QLabel>(action, u"Who"_qs)->text(), u"Action: write"_qs);
        EXPECT_EQ(named<WrappingText>(action, u"Arguments"_qs)->plainText(), u"sql: DELETE FROM t"_qs);
        EXPECT_TRUE(shown(named<QLabel>(action, u"Explanation"_qs)));
        EXPECT_FALSE(shown(named<QToolButton>(action, u"Copy"_qs)));

        if (c.decide == std::string("words"))
            ask(u"only the first"_qs);
        else
            QTest::mouseClick(named<QPushButton>(action, QString::fromLatin1(c.decide)), Qt::LeftButton);
        ASSERT_TRUE(idle());

        action = entryView(1);
        ASSERT_NE(action, nullptr);
        EXPECT_FALSE(shown(named(action, u"Decision"_qs))) << c.decide;
        EXPECT_EQ(named<WrappingText>(action, u"Result"_qs)->plainText(), c.result) << c.decide;
        auto* note = named<WrappingText>(action, u"Note"_qs);
        EXPECT_EQ(shown(note) ? std::optional(note->plainText()) : std::nullopt, c.note) << c.decide;
        EXPECT_TRUE(shown(named<QToolButton>(action, u"Copy"_qs)));
    }
}

TEST_F(AssistantPanelTest, LongActionResultScrollsWithinItsArea)
{
    longResult = true;
    provider->steps = {Step{{}, callsReply(u""_qs, {AssistantCall{u"c1"_qs, u"write"_qs, u"{}"_qs}})},
                       Step{{u"Done."_qs}, answerReply(u"Done."_qs)}};
    open(420, 700);
    ask(u"Tidy"_qs);
    ASSERT_TRUE(waitUntil([&] { return model->pending() != nullptr; }));
    QTest::mouseClick(named<QPushButton>(entryView(1), u"Run"_qs), Qt::LeftButton);
    ASSERT_TRUE(idle());

    auto* area = named<QScrollArea>(entryView(1), u"ResultArea"_qs);
    ASSERT_TRUE(waitUntil([&] { return area->height() == 140 && area->verticalScrollBar()->maximum() > 0; }))
        << area->height();
}

TEST_F(AssistantPanelTest, CopyButtonsCopyTheAnswerAndItsCode)
{
    StreamGate gate;
    const QString text = u"Run this:\n```sql\nSELECT 1;\n```"_qs;
    provider->steps = {Step{{u""_qs, text}, answerReply(text), nullptr, {}, &gate}};
    open();

    ask(u"How?"_qs);
    // An answer without text yet thinks, and has nothing to copy.
    ASSERT_TRUE(waitUntil([&] { return entryView(1) != nullptr; }));
    QWidget* answer = entryView(1);
    EXPECT_TRUE(shown(named(answer, u"Thinking"_qs)));
    EXPECT_FALSE(shown(named<QToolButton>(answer, u"Copy"_qs)));
    EXPECT_FALSE(shown(named<QToolButton>(entryView(0), u"Copy"_qs))) << "a question has no copy button";
    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return blockTexts(answer) == QStringList({u"Run this:"_qs, u"SELECT 1;"_qs}); }));
    EXPECT_FALSE(shown(named(answer, u"Thinking"_qs)));
    EXPECT_EQ(named<QLabel>(answer, u"Language"_qs)->text(), u"sql"_qs);

    QTest::mouseClick(named<QToolButton>(answer, u"Copy"_qs), Qt::LeftButton);
    QTest::mouseClick(named<QToolButton>(answer, u"CopyCode"_qs), Qt::LeftButton);
    EXPECT_EQ(copied, (QStringList{text, u"SELECT 1;"_qs}));
}

// Only the panel's own default reaches a model that came without a way to copy.
TEST_F(AssistantPanelTest, ModelWithoutCopyFunctionCopiesThroughTheClipboardWriter)
{
    using Copy = void (*)(const QString&);
    open(360, 640, false);
    const AssistantViewModel::CopyFunction given = model->copyAction();
    ASSERT_TRUE(given);
    const Copy* target = given.target<Copy>();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(*target, &core::ClipboardWriter::setText);

    open(360, 640, true);
    model->copyText(u"kept"_qs);
    EXPECT_EQ(copied, QStringList{u"kept"_qs});
}

// The question goes out with Ctrl+Enter and the answer shows piece by piece, Stop in place of Ask meanwhile.
TEST_F(AssistantPanelTest, CtrlEnterSendsAndTheAnswerStreamsIn)
{
    StreamGate gate;
    provider->steps = {Step{{u"First piece, "_qs, u"then the rest."_qs}, answerReply(u"First piece, then the rest."_qs),
                            nullptr, {}, &gate}};
    open();
    EXPECT_TRUE(shown(named(panel.get(), u"Hint"_qs)));
    // Rows of the results go with every question, as the set-up card says.
    const QString hint = named<QLabel>(panel.get(), u"Hint"_qs)->text();
    EXPECT_TRUE(hint.contains(u"up to five rows of each result set"_qs)) << hint.toStdString();
    EXPECT_FALSE(hint.contains(u"never your data"_qs)) << hint.toStdString();
    EXPECT_EQ(named<QLabel>(panel.get(), u"Using"_qs)->text(), u"Anthropic, claude-x"_qs);

    ask(u"Which databases?"_qs);

    EXPECT_EQ(question()->toPlainText(), u""_qs);
    EXPECT_FALSE(shown(named(panel.get(), u"Hint"_qs)));
    EXPECT_TRUE(shown(named(panel.get(), u"Stop"_qs)));
    EXPECT_FALSE(shown(named(panel.get(), u"Ask"_qs)));
    ASSERT_NE(entryView(0), nullptr);
    EXPECT_EQ(named<QLabel>(entryView(0), u"Who"_qs)->text(), u"You"_qs);
    EXPECT_EQ(blockTexts(entryView(0)), QStringList{u"Which databases?"_qs});
    QWidget* answer = entryView(1);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(named<QLabel>(answer, u"Who"_qs)->text(), u"Assistant"_qs);
    ASSERT_TRUE(waitUntil([&] { return blockTexts(answer) == QStringList{u"First piece,"_qs}; }));

    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return blockTexts(answer) == QStringList{u"First piece, then the rest."_qs}; }));
    EXPECT_TRUE(shown(named(panel.get(), u"Ask"_qs)));
    EXPECT_FALSE(shown(named(panel.get(), u"Stop"_qs)));
}

TEST_F(AssistantPanelTest, OnlyCtrlOrMetaWithEnterSends)
{
    struct Case {
        const char* name;
        QString typed;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool sent;
        QString left; // in the question box afterwards
    };
    const QList<Case> cases{
        {"Ctrl+Enter", u"Q"_qs, Qt::Key_Return, Qt::ControlModifier, true, u""_qs},
        {"Meta+Enter", u"Q"_qs, Qt::Key_Return, Qt::MetaModifier, true, u""_qs},
        {"Ctrl+Shift+Enter", u"Q"_qs, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, true, u""_qs},
        {"Ctrl+keypad Enter", u"Q"_qs, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, true, u""_qs},
        {"Enter", u"Q"_qs, Qt::Key_Return, Qt::NoModifier, false, u"Q\n"_qs},
        {"Ctrl+Enter, blank", u"  "_qs, Qt::Key_Return, Qt::ControlModifier, false, u"  "_qs},
    };
    provider->repeat = Step{{}, answerReply(u"A"_qs)};
    open();
    for (const Case& c : cases) {
        model->clearCommand()->execute();
        model->setInput(QString());
        question()->setFocus();
        QTest::keyClicks(question(), c.typed);
        QTest::keyClick(question(), c.key, c.modifiers);
        ASSERT_TRUE(idle());
        EXPECT_EQ(!model->isEmpty(), c.sent) << c.name;
        EXPECT_EQ(question()->toPlainText(), c.left) << c.name;
    }
}

TEST_F(AssistantPanelTest, StopWhileStreamingPutsTheQuestionBack)
{
    StreamGate gate;
    provider->steps = {Step{{u"Partly"_qs, u" more"_qs}, answerReply(u"never"_qs), nullptr, {}, &gate}};
    open();
    ask(u"Long one"_qs);
    ASSERT_TRUE(waitUntil([&] { return entryView(1) && blockTexts(entryView(1)) == QStringList{u"Partly"_qs}; }));

    QTest::mouseClick(named<QPushButton>(panel.get(), u"Stop"_qs), Qt::LeftButton);
    ASSERT_TRUE(idle());

    EXPECT_EQ(entryViewCount(), 0);
    auto* error = named<QLabel>(panel.get(), u"Error"_qs);
    EXPECT_TRUE(shown(error));
    EXPECT_EQ(error->text(), u"Stopped."_qs);
    EXPECT_EQ(question()->toPlainText(), u"Long one"_qs);
    EXPECT_TRUE(shown(named(panel.get(), u"Ask"_qs)));
    EXPECT_TRUE(shown(named(panel.get(), u"Hint"_qs)));
}

TEST_F(AssistantPanelTest, ClearEmptiesTheConversationAndKeepsTheDraft)
{
    provider->repeat = Step{{u"Answer"_qs}, answerReply(u"Answer"_qs)};
    open();
    QToolButton* clear = headerButton(panel.get(), u"Clear"_qs);
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isEnabled());
    ask(u"Q"_qs);
    ASSERT_TRUE(idle());
    ASSERT_EQ(entryViewCount(), 2);
    QTest::keyClicks(question(), u"draft"_qs);

    ASSERT_TRUE(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);

    EXPECT_EQ(entryViewCount(), 0);
    EXPECT_TRUE(shown(named(panel.get(), u"Hint"_qs)));
    EXPECT_EQ(question()->toPlainText(), u"draft"_qs);
}

// A question added at the end brings the end into view; text streaming into an answer leaves the view alone.
TEST_F(AssistantPanelTest, NewQuestionScrollsToTheEnd)
{
    const QString longAnswer = QStringList(40, u"A line of the answer."_qs).join(u'\n');
    provider->repeat = Step{{longAnswer}, answerReply(longAnswer)};
    open(360, 400);
    ask(u"One"_qs);
    ASSERT_TRUE(idle());
    QScrollBar* scroll = named<QScrollArea>(panel.get(), u"Conversation"_qs)->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return scroll->maximum() > 0; }));
    scroll->setValue(0);

    StreamGate gate;
    provider->steps = {Step{{u"Two "_qs, longAnswer}, answerReply(u"Two "_qs + longAnswer), nullptr, {}, &gate}};
    ask(u"Two"_qs);
    EXPECT_GT(scroll->value(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());

    scroll->setValue(0);
    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return blockTexts(entryView(3)) == QStringList{u"Two "_qs + longAnswer}; }));
    EXPECT_EQ(scroll->value(), 0);
}

// The conversation's scroll bar shows while the conversation is taller than the panel, and goes when it fits again.
TEST_F(AssistantPanelTest, TheScrollBarShowsOnlyWhileTheConversationOverflows)
{
    const QString longAnswer = QStringList(40, u"A line of the answer."_qs).join(u'\n');
    provider->steps = {Step{{u"Short"_qs}, answerReply(u"Short"_qs)}, Step{{longAnswer}, answerReply(longAnswer)}};
    open(360, 400);
    auto* conversation = named<QScrollArea>(panel.get(), u"Conversation"_qs);
    QScrollBar* bar = conversation->verticalScrollBar();
    ask(u"One"_qs);
    ASSERT_TRUE(idle());
    QTest::qWait(50); // a few frames
    EXPECT_FALSE(bar->isVisible());

    ask(u"Two"_qs);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(waitUntil([&] { return bar->isVisible() && bar->maximum() > 0; }));
    EXPECT_LT(conversation->widget()->width(), conversation->width()); // the text wraps beside the bar

    QTest::mouseClick(headerButton(panel.get(), u"Clear"_qs), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !bar->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return conversation->widget()->width() == conversation->width(); }));
}

// Pieces that come faster than frames are shown together, and the blocks before the one still open stay as laid out.
TEST_F(AssistantPanelTest, PiecesBetweenFramesAreShownTogether)
{
    StreamGate gate;
    provider->steps = {Step{{u"Intro\n```sql\n"_qs}, answerReply(u"Intro"_qs), nullptr, {}, &gate}};
    open();
    ask(u"Q"_qs);
    QWidget* answer = entryView(1);
    ASSERT_TRUE(waitUntil([&] { return blockTexts(answer) == QStringList({u"Intro"_qs, u""_qs}); }));
    int proseChanges = 0;
    int codeChanges = 0;
    QObject::connect(named<WrappingText>(answer, u"Prose"_qs)->document(), &QTextDocument::contentsChanged,
                     [&] { ++proseChanges; });
    QObject::connect(named<WrappingText>(answer, u"CodeText"_qs)->document(), &QTextDocument::contentsChanged,
                     [&] { ++codeChanges; });

    AssistantMessageViewModel* entry = model->messages().at(1);
    QString code;
    for (int i = 0; i < 100; ++i) {
        entry->appendText(u"SELECT 1;\n"_qs);
        code += u"SELECT 1;\n"_qs;
    }
    ASSERT_TRUE(waitUntil([&] { return blockTexts(answer).value(1) == code; }));

    EXPECT_EQ(codeChanges, 1);
    EXPECT_EQ(proseChanges, 0);
    gate.open();
    ASSERT_TRUE(idle());
}

// While a code block streams in, the prose above it keeps its layout: layouts ask a text for its height at more
// than one width, and only a text that changed may be laid out again.
TEST_F(AssistantPanelTest, EarlierBlocksKeepTheirLayoutWhileTheAnswerStreams)
{
    const QString intro = QStringList(12, u"The orders table holds the rows the report reads."_qs).join(u' ');
    StreamGate gate;
    provider->steps = {Step{{intro + u"\n```sql\n"_qs}, answerReply(intro), nullptr, {}, &gate}};
    open(420, 900); // no scroll bar comes to narrow the text
    ask(u"Q"_qs);
    AssistantEntryView* answer = entryView(1);
    auto settledOn = [&](const QString& code) {
        const auto* codeText = named<WrappingText>(answer, u"CodeText"_qs);
        return blockTexts(answer) == QStringList({intro, code})
               && codeText->height() == codeText->heightForWidth(codeText->width());
    };
    ASSERT_TRUE(waitUntil([&] { return settledOn(u""_qs); }));
    QString code;
    auto stream = [&](int lines) {
        for (int i = 0; i < lines; ++i) {
            const QString line = u"SELECT OrderId, CustomerId, ShipDate FROM dbo.Orders WHERE ShipDate > DueDate;\n"_qs;
            model->messages().at(1)->appendText(line);
            code += line;
            if (!waitUntil([&] { return settledOn(code); }))
                return false;
        }
        return true;
    };
    // Once every width a layout asks about has been seen.
    ASSERT_TRUE(stream(5));
    int proseLayouts = 0;
    QObject::connect(named<WrappingText>(answer, u"Prose"_qs)->document()->documentLayout(),
                     &QAbstractTextDocumentLayout::update, [&] { ++proseLayouts; });

    ASSERT_TRUE(stream(5));

    EXPECT_EQ(proseLayouts, 0);
    gate.open();
    ASSERT_TRUE(idle());
}

// A code line longer than any window shows streams in as its first characters and a mark, in a line of blanks
// and in one whose cut falls inside a character of two code units; the code's copy is the whole text.
TEST_F(AssistantPanelTest, LongCodeLineShowsItsStartAndCopiesWhole)
{
    const QStringList lines{QString(30000, u' '), u"a"_qs + u"\U0001F600"_qs.repeated(15000)};
    const QString after = u"\nSELECT 1;"_qs;
    open(420, 900);
    for (const QString& line : lines) {
        const QString code = line + after;
        const QString answer = u"```sql\n"_qs + code + u"\n```"_qs;
        QStringList pieces;
        for (qsizetype at = 0; at < answer.size(); at += 1000)
            pieces.append(answer.mid(at, 1000));
        provider->steps = {Step{pieces, answerReply(answer)}};
        model->clearCommand()->execute();
        copied.clear();

        ask(u"Show it"_qs);
        ASSERT_TRUE(idle());
        QWidget* shownAnswer = entryView(1);
        ASSERT_TRUE(waitUntil([&] { return blockTexts(shownAnswer).value(0).endsWith(after); }));

        const QString shownLine = blockTexts(shownAnswer).value(0).chopped(after.size());
        EXPECT_LE(shownLine.size(), shownTextLimit + 1) << "more than the line's start and the mark";
        ASSERT_TRUE(shownLine.endsWith(u"\u2026"_qs));
        const QString start = shownLine.chopped(1);
        EXPECT_TRUE(line.startsWith(start));
        EXPECT_FALSE(start.back().isHighSurrogate()) << "half a character";
        QTest::mouseClick(named<QToolButton>(shownAnswer, u"CopyCode"_qs), Qt::LeftButton);
        EXPECT_EQ(copied, QStringList{code});
    }
}

// Spans with each run of one kind as one, as a text shows them.
void addRun(QList<AssistantSpan>& runs, const AssistantSpan& span)
{
    if (!runs.isEmpty() && runs.last().isCode == span.isCode)
        runs.last().text += span.text;
    else
        runs.append(span);
}

// Prose as drawn: runs of plain text and of inline code, told apart by the shade under the code, with line ends
// as plain text.
QList<AssistantSpan> drawnRuns(const WrappingText* text)
{
    QList<AssistantSpan> runs;
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
        if (block != text->document()->begin())
            addRun(runs, AssistantSpan{false, u"\n"_qs});
        for (auto part = block.begin(); !part.atEnd(); ++part)
            addRun(runs, AssistantSpan{part.fragment().charFormat().background().style() != Qt::NoBrush,
                                       part.fragment().text()});
    }
    return runs;
}

// Prose streams in at the cost of what came: each frame lays in only the new end, or again from a backtick still
// alone once its partner comes, which turns what lies between into inline code.
TEST_F(AssistantPanelTest, StreamedProseLaysInOnlyWhatCame)
{
    const QString prose = u"The report reads `dbo.Orders` and joins `dbo.Customers` on its key; a span `that runs "
                          "over several pieces of the stream` ends, and ``two`` stay plain.\n"_qs.repeated(3)
                          + u"End `x`."_qs;
    constexpr qsizetype piece = 9;
    StreamGate gate;
    provider->steps = {Step{{prose.left(piece)}, answerReply(prose), nullptr, {}, &gate}};
    open(420, 900);
    ask(u"Q"_qs);
    AssistantEntryView* answer = entryView(1);
    auto showsUpTo = [&](qsizetype size) {
        QString drawn;
        for (const AssistantSpan& span : AssistantBlocks::spans(AssistantBlocks::split(prose.left(size)).value(0).text))
            drawn += span.text;
        return blockTexts(answer) == QStringList{drawn};
    };
    ASSERT_TRUE(waitUntil([&] { return showsUpTo(piece); }));
    auto* text = named<WrappingText>(answer, u"Prose"_qs);
    qsizetype laidIn = 0;
    QObject::connect(text->document(), &QTextDocument::contentsChange,
                     [&](int, int, int added) { laidIn += added; });

    for (qsizetype at = piece; at < prose.size(); at += piece) {
        model->messages().at(1)->appendText(prose.mid(at, piece));
        ASSERT_TRUE(waitUntil([&] { return showsUpTo(at + piece); })) << at;
    }

    EXPECT_LT(laidIn, 2 * prose.size());
    QList<AssistantSpan> whole;
    for (const AssistantSpan& span : AssistantBlocks::spans(prose))
        addRun(whole, span);
    EXPECT_EQ(drawnRuns(text), whole);
    gate.open();
    ASSERT_TRUE(idle());
}

// Text that comes faster than it can be laid out shows over several frames: the blocks of the answer share what
// a frame lays in, about as much as the narrowest panel shows at once, so that no frame holds the window up; the
// last one shows it all.
TEST_F(AssistantPanelTest, AFrameLaysInABoundedPartOfWhatCame)
{
    const QString intro = u"Intro\n\n"_qs;
    const QString prose = QStringList(16, u"The report reads `dbo.Orders` and joins `dbo.Customers` on its key, so "
                                          "the query stays fast on every database of the list."_qs)
                              .join(u"\n\n"_qs);
    const QString code = u"SELECT o.OrderId FROM dbo.Orders AS o WHERE o.Total > 100;\n"_qs.repeated(30);
    const QString rest = (prose + u"\n```sql\n"_qs + code + u"```\n"_qs).repeated(3);
    StreamGate gate;
    provider->steps = {Step{{intro}, answerReply(intro + rest), nullptr, {}, &gate}};
    open(420, 900);
    ask(u"Q"_qs);
    AssistantEntryView* answer = entryView(1);
    ASSERT_TRUE(waitUntil([&] { return blockTexts(answer) == QStringList{u"Intro"_qs}; }));
    QStringList drawn;
    for (const AssistantBlock& block : AssistantBlocks::split(intro + rest)) {
        QString shownText = block.isCode ? block.text : QString();
        for (const AssistantSpan& span : block.isCode ? QList<AssistantSpan>() : AssistantBlocks::spans(block.text))
            shownText += span.text;
        drawn.append(shownText);
    }
    auto laidIn = [&] {
        qsizetype characters = 0;
        for (const WrappingText* text : answer->findChildren<WrappingText*>())
            characters += text->document()->characterCount();
        return characters;
    };

    qsizetype before = laidIn();
    model->messages().at(1)->appendText(rest);
    QList<qsizetype> frames;
    while (true) {
        frames.append(laidIn() - before);
        if (blockTexts(answer) == drawn || frames.size() > 100)
            break;
        before = laidIn();
        panel->showPendingText();
        // What a turn of the event loop does besides a frame: new blocks show.
        QCoreApplication::sendPostedEvents();
    }

    EXPECT_EQ(blockTexts(answer), drawn);
    EXPECT_GT(frames.size(), 3);
    for (qsizetype i = 0; i < frames.size(); ++i)
        EXPECT_LE(frames[i], 2500) << "frame " << i;
    gate.open();
    ASSERT_TRUE(idle());
}

// A panel without a model shows nothing to ask, and its keys and buttons do nothing.
TEST(AssistantPanelWithoutModelTest, CtrlEnterIsSwallowedAndSettingsDoNothing)
{
    AssistantPanel panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    testing::ask(panel, u"Q"_qs);
    QTest::mouseClick(headerButton(&panel, u"Settings"_qs), Qt::LeftButton);
    QTest::qWait(0);

    EXPECT_EQ(named<QPlainTextEdit>(&panel, u"Question"_qs)->toPlainText(), u"Q"_qs);
    EXPECT_FALSE(shown(named(&panel, u"SetUp"_qs)));
    EXPECT_TRUE(panel.findChildren<QDialog*>().isEmpty());
}

// Until a provider and its key are saved the panel offers the set-up; the settings dialog brings it up to date.
TEST_F(AssistantPanelTest, SetUpCardShowsUntilTheAssistantIsSetUp)
{
    QFile::remove(settingsPath);
    secrets->values.clear();
    open();
    EXPECT_TRUE(shown(named(panel.get(), u"SetUp"_qs)));
    EXPECT_FALSE(shown(named(panel.get(), u"Hint"_qs)));
    EXPECT_FALSE(shown(named(panel.get(), u"Using"_qs)));
    EXPECT_FALSE(question()->isEnabled());
    // The box that takes no typing says why where the person looks to type.
    EXPECT_EQ(question()->placeholderText(),
              u"Set up the assistant first: pick a provider and a model, and save your key."_qs);
    EXPECT_TRUE(shown(named(panel.get(), u"Ask"_qs)));
    QStringList texts;
    for (QLabel* label : named(panel.get(), u"SetUp"_qs)->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_EQ(texts, (QStringList{
                         u"Bring your own key"_qs,
                         u"Pick Anthropic or OpenAI, name a model, and paste your key. Quarlend keeps the key in the "
                         "system's secure store and sends it only to that provider, with what you are looking at as "
                         "context. Secret values and passwords never leave."_qs,
                         u"Your question, the script and up to five rows of each result set of the last run go to "
                         "the chosen provider, with secrets scrubbed."_qs}));

    // What the dialog saves.
    setUpAssistant();
    QTest::mouseClick(named<QPushButton>(panel.get(), u"SetUpButton"_qs), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        // A dialog that shows is closed as a person would close it: the panel refreshes whatever its result.
        for (QDialog* dialog : panel->findChildren<QDialog*>()) {
            if (dialog->isVisible())
                dialog->reject();
        }
        return !shown(named(panel.get(), u"SetUp"_qs));
    }));
    EXPECT_TRUE(shown(named(panel.get(), u"Using"_qs)));
    EXPECT_EQ(named<QLabel>(panel.get(), u"Using"_qs)->text(), u"Anthropic, claude-x"_qs);
    EXPECT_TRUE(question()->isEnabled());
    EXPECT_EQ(question()->placeholderText(), u"Ask the assistant. Ctrl+Enter sends."_qs);
    EXPECT_TRUE(waitUntil([&] { return question()->hasFocus(); }));
}

} // namespace
} // namespace quarlend::desktop
