#pragma once
// An answer cut into prose and fenced code blocks, and the view models of the blocks on show.

#include "platform/view_model_base.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quarlend::desktop {

// One piece of an answer: prose, or the content of a fenced code block without its fence lines.
struct AssistantBlock {
    bool isCode = false;
    QString language; // the word after the opening fence, trimmed; empty for prose
    QString text;

    bool operator==(const AssistantBlock&) const = default;
    QString toString() const;
};

// One piece of a prose text: plain, or what stood between two backticks.
struct AssistantSpan {
    bool isCode = false;
    QString text;

    bool operator==(const AssistantSpan&) const = default;
    QString toString() const;
};

// Cuts an answer into blocks as its text arrives. Lines that are complete are taken once, so each piece costs
// only its own length and the block still open; blocks() gives what splitting the whole text so far would.
class AssistantBlockSplitter {
public:
    void append(const QString& piece);
    void clear();
    QList<AssistantBlock> blocks() const;

private:
    struct State {
        QList<AssistantBlock> blocks;
        QStringList prose;
        std::optional<QStringList> code; // inside a code block
        QString language;

        void take(const QString& line);
        void finish();
    };

    State done_;        // every line that has ended
    QString lastLine_;  // what came after the last line feed
};

class AssistantBlocks {
public:
    AssistantBlocks() = delete;

    // The prose and fenced code blocks of a whole text, in order. Nothing else of Markdown is read.
    static QList<AssistantBlock> split(const QString& text);
    // Plain and code spans of one prose text; a lone or doubled backtick stays plain text.
    static QList<AssistantSpan> spans(const QString& text);
    // A call's JSON arguments as lines of "name: value"; anything but a JSON object comes back unchanged.
    static QString argumentLines(const std::optional<QString>& arguments);
    // The prose text as HTML with its code spans in <code>. The model's text is untrusted: every character that
    // means something in HTML is escaped, so the answer can never add markup of its own.
    static QString inlineCodeHtml(const QString& text);
};

// One block of a message on show. A newer version of the block at the same position is taken in place, so a
// view keeps its controls while an answer streams in.
class AssistantBlockViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(bool isCode READ isCode NOTIFY isCodeChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit AssistantBlockViewModel(const AssistantBlock& block, QObject* parent = nullptr);
    ~AssistantBlockViewModel() override;

    bool isCode() const { return isCode_; }
    QString language() const { return language_; }
    void setLanguage(const QString& value) { setField(language_, value, &AssistantBlockViewModel::languageChanged); }
    QString text() const { return text_; }
    void setText(const QString& value) { setField(text_, value, &AssistantBlockViewModel::textChanged); }

    // The text as escaped HTML with its inline code marked: what a prose view shows.
    QString inlineCodeHtml() const { return AssistantBlocks::inlineCodeHtml(text_); }

    // isCodeChanged comes every time, so a position that turns from prose into code, or back, switches its
    // presentation even when a view missed the earlier state.
    void update(const AssistantBlock& block);

Q_SIGNALS:
    void isCodeChanged();
    void languageChanged();
    void textChanged();

private:
    bool isCode_ = false;
    QString language_;
    QString text_;
};

} // namespace quarlend::desktop
