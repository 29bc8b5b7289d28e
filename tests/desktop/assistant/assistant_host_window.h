#pragma once

#include <QMainWindow>

namespace quarlend::desktop {

class AssistantDock;

namespace testing {

// A stand-in for the main window: a plain pane on the left and the assistant dock on the right, as the main
// window will place them.
class AssistantHostWindow : public QMainWindow {
public:
    // The dock keeps its width file in the folder.
    explicit AssistantHostWindow(const QString& folder, QWidget* parent = nullptr);

    AssistantDock* dock() const { return dock_; }

private:
    AssistantDock* dock_ = nullptr;
};

} // namespace testing
} // namespace quarlend::desktop
