#pragma once

#include <QWidget>

namespace quarlend::desktop {

class AssistantPanel;

// The assistant in a window of its own: one panel, offering to dock, over the model the dock hands it. The dock
// creates, shows and forgets the window; the window only closes itself when its panel asks to be docked.
class AssistantWindow : public QWidget {
    Q_OBJECT

public:
    // The owner is the window the assistant popped out of, or none.
    explicit AssistantWindow(QWidget* owner = nullptr);
    ~AssistantWindow() override;

    AssistantPanel* panel() const { return panel_; }

    // The size it opens at, also when laid out afresh.
    QSize sizeHint() const override;

    // Placed over the owner the first time it is shown.
    void setVisible(bool visible) override;

Q_SIGNALS:
    // After the window has closed, whatever closed it.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    AssistantPanel* panel_ = nullptr;
};

} // namespace quarlend::desktop
