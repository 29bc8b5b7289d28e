#pragma once

#include <QLabel>

namespace quarlend::desktop {

// A one-line plain text that a layout may narrow down to nothing: what does not fit is cut with a trailing
// ellipsis. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The text as drawn at the label's current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quarlend::desktop
