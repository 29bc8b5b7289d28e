#pragma once

#include <QHash>
#include <QTextOption>
#include <QWidget>

#include <optional>

class QTextDocument;

namespace quarlend::desktop {

// A text that wraps to whatever width it is given and never asks for more: a long word or a long line of code
// breaks where it must instead of widening the window. It shows plain text, or HTML that was escaped before
// (AssistantBlocks::inlineCodeHtml), so outside text never adds markup of its own; it reacts to no click, so no
// link is ever opened from it.
class WrappingText : public QWidget {
    Q_OBJECT

public:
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
    // Only HTML whose outside text was escaped. Its white space shows as written: runs of spaces and indents
    // stay, as they do in plain text.
    void setEscapedHtml(const QString& html);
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
    // naturalWidth: the widest line where the change could tell it without measuring the whole text, else -1.
    void changed(int naturalWidth = -1);
    void restyle();
    void showHtml();

    QTextDocument* document_;
    QString plain_;  // the text last given as plain text
    QString html_;   // or the HTML last given
    bool isHtml_ = false;
    bool muted_ = false;
    mutable int naturalWidth_ = -1; // the widest line unwrapped, once measured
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
