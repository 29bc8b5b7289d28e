#pragma once

#include <QSplitter>
#include <QString>

#include <functional>
#include <optional>

namespace quarlend::desktop {

// A splitter of two panes whose split the user moves and finds again at the next start: the size of the first
// pane is kept in a file (KeptNumber) each time a handle that moved is let go. Until the user first moves it, the
// first pane takes the size the default function gives it, from the pane and the room both panes share.
class KeptSplitter : public QSplitter {
    Q_OBJECT
public:
    KeptSplitter(Qt::Orientation orientation, const QString& file, std::function<int(QWidget*, int)> defaultSize,
                 QWidget* parent = nullptr);

    // Gives the first pane its kept size, or the default one, as far as the panes' least and largest sizes allow.
    void restore();

protected:
    void resizeEvent(QResizeEvent* event) override;
    QSplitterHandle* createHandle() override;

private:
    void keep();

    QString file_;
    std::function<int(QWidget*, int)> defaultSize_;
    std::optional<int> kept_;
    bool placed_ = false;
    bool moved_ = false;
};

} // namespace quarlend::desktop
