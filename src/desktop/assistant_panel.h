#pragma once

#include <QWidget>

class QToolButton;

namespace quarlend::desktop {

class AssistantViewModel;

// The assistant's conversation: header, answers, error line and question box over one AssistantViewModel.
// The dock and the pop-out window each show one over the same model; popping out and docking are only asked
// for here, the host carries them out.
class AssistantPanel : public QWidget {
    Q_OBJECT

public:
    explicit AssistantPanel(QWidget* parent = nullptr);
    ~AssistantPanel() override;

    // The model is given once and outlives the panel.
    void setAssistant(AssistantViewModel* assistant);
    AssistantViewModel* assistant() const { return assistant_; }

    // Whether the host can pop the panel out, or dock it: shows the matching header button.
    void setCanPopOut(bool can);
    bool canPopOut() const { return canPopOut_; }
    void setCanDock(bool can);
    bool canDock() const { return canDock_; }

Q_SIGNALS:
    void popOutRequested();
    void dockRequested();

private:
    AssistantViewModel* assistant_ = nullptr;
    bool canPopOut_ = false;
    bool canDock_ = false;
    QToolButton* popOut_ = nullptr;
    QToolButton* dock_ = nullptr;
};

} // namespace quarlend::desktop
