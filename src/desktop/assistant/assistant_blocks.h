#pragma once
// An answer cut into prose and fenced code blocks, and the view models of the blocks on show.

#include "platform/view_model_base.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quarlend::desktop {

// A text that grows by the pieces of a streamed answer and is joined only when read. Several texts of an answer's
// size grow on each piece (the answer, its open block); grown in place, each is copied whole whenever it outgrows
// its room, and they outgrow it on the same piece.
class GrowingText {
public:
    GrowingText() = default;
    explicit GrowingText(const QString& text) : text_(text), size_(text.size()) {}

    const QString& text() const;
    void set(const QString& text);
    void append(const QString& piece);
    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    // Whether other starts with this text, told without joining it.
    bool isStartOf(QStringView other) const;

private:
    mutable QString text_;
    mutable QStringList pieces_; // what came after text_
    qsizetype size_ = 0;
};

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

// Cuts an answer into blocks as its text arrives. The block still open grows in place and is trimmed only when
// read, so each piece costs only its own length; blocks() gives what splitting the whole text so far would.
class AssistantBlockSplitter {
public:
    // A block at the end that may still change as more text comes. Its language and text are views into the
    // splitter, valid until the next append or clear.
    struct OpenBlock {
        bool isCode = false;
        QStringView language;
        QStringView text;
        // How many characters at the start of text, and of language, are what the last append gave for this
        // position, so only the rest is new; -1 when that changed otherwise.
        qsizetype kept = -1;
        qsizetype keptLanguage = -1;
    };

    void append(const QString& piece);
    void clear();
    // The blocks that have ended: they never change again.
    const QList<AssistantBlock>& ended() const { return ended_; }
    // The blocks after them, at most two: prose cut off by a fence line still arriving, and the open block.
    const QList<OpenBlock>& open() const { return open_; }
    QList<AssistantBlock> blocks() const;

private:
    // An open block with where its text and language start in raw_: -1 for a text that is no part of it, and for
    // the language of a code block, which stays as its fence line gave it.
    struct Tail {
        OpenBlock block;
        qsizetype from = -1;
        qsizetype languageFrom = -1;
    };

    void add(QStringView part);
    void endLine();
    void startRun(bool code);
    void startLine();
    // Whether the line still arriving is a closing fence as it stands: three backticks amid white space.
    bool lineIsFence() const;
    // The prose before the line still arriving, trimmed.
    QStringView proseBeforeLine() const;
    QList<Tail> tail() const;
    void showOpen();

    QList<AssistantBlock> ended_;
    bool code_ = false;
    QString language_;
    QString raw_;             // the text since the last fence line, without the carriage returns of its line ends
    qsizetype lineStart_ = 0; // where the line still arriving starts in raw_
    // Characters of raw_ that are not white space, or -1 while there is none: the first and the last; the last
    // before the line still arriving; the first of that line, and of it after its first three characters.
    qsizetype firstVisible_ = -1;
    qsizetype lastVisible_ = -1;
    qsizetype proseEnd_ = -1;
    qsizetype lineVisible_ = -1;
    qsizetype wordVisible_ = -1;
    qsizetype pieceStart_ = 0; // the size of raw_ before the piece being taken
    quint64 run_ = 0;          // changes whenever raw_ changes other than at its end
    QList<OpenBlock> open_;
    // The open blocks as append gave them last.
    struct Shown {
        qsizetype index = -1;
        bool isCode = false;
        qsizetype from = -1;
        qsizetype size = 0;
        qsizetype languageFrom = -1;
        qsizetype languageSize = 0;
    };
    QList<Shown> shown_;
    quint64 shownRun_ = 0;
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
    QString language() const { return language_.text(); }
    void setLanguage(const QString& value);
    QString text() const { return text_.text(); }
    void setText(const QString& value);
    // Adds to the end of the text: a view that showed the text before needs to show only the piece.
    void appendText(const QString& piece);
    // Adds to the end of the language, while its fence line is still arriving.
    void appendLanguage(const QString& piece);
    // Changes whenever the text changes other than at its end.
    quint64 revision() const { return revision_; }

    // isCodeChanged comes every time, so a position that turns from prose into code, or back, switches its
    // presentation even when a view missed the earlier state.
    void update(const AssistantBlock& block);

Q_SIGNALS:
    void isCodeChanged();
    void languageChanged();
    void textChanged();

private:
    bool isCode_ = false;
    GrowingText language_;
    GrowingText text_;
    quint64 revision_ = 0;
};

} // namespace quarlend::desktop
