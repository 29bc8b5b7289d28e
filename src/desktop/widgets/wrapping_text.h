#pragma once

#include <QHash>
#include <QList>
#include <QTextCharFormat>
#include <QTextOption>
#include <QWidget>

#include <optional>

class QTextDocument;

namespace quarlend::desktop {

// A text that wraps to whatever width it is given and never asks for more: a long word or a long line of code
// breaks where it must instead of widening the window. Its text is laid in as characters, plain or in runs of
// inline code, and never read as markup, so outside text adds nothing of its own; it reacts to no click, so no
// link is ever opened from it.
class WrappingText : public QWidget {
    Q_OBJECT

public:
    // A part of the text: plain, or inline code in the monospace font on the theme's shade.
    struct Run {
        QString text;
        bool code = false;
    };

    explicit WrappingText(QWidget* parent = nullptr);
    ~WrappingText() override;

    // WrapAtWordBoundaryOrAnywhere unless set otherwise.
    void setWrapMode(QTextOption::WrapMode mode);
    // The muted text colour of the theme instead of the ordinary one.
    void setMuted(bool muted);

    // A text that only grew is appended, so the lines already laid out stay as they are.
    void setPlainText(const QString& text);
    // Adds to the end of the plain text shown, at the cost of the piece alone.
    void appendPlainText(const QString& piece);
    // Keeps the first `keep` characters on show and lays in the runs after them, so only the lines from there on
    // are laid out again. White space shows as written, in plain text and in code.
    void showRuns(qsizetype keep, const QList<Run>& runs);
    QString plainText() const;
    const QTextDocument* document() const { return document_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void layOut(int width) const;
    // Whether a line of the text as laid out now breaks where the text has no break.
    bool wraps() const;
    void changed();
    QTextCharFormat codeFormat() const;
    void restyle();

    // Characters on show, a line end counting one.
    qsizetype shownSize() const;

    QTextDocument* document_;
    bool muted_ = false;
    // For each of the first blocks measured, the widest line unwrapped of it and the blocks before it.
    mutable QList<int> widest_;
    mutable QHash<int, int> heights_; // by width, since the text last changed
    // The narrowest width asked for since the text last changed at which no line wraps, and the height there:
    // at any wider width the text lies on the same lines.
    struct Unwrapped {
        int width;
        int height;
    };
    mutable std::optional<Unwrapped> unwrapped_;
};

} // namespace quarlend::desktop
