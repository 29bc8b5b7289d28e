#pragma once
// Finding a dialog's widgets by object name, reading its labels, and typing into it as a user would.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quarlend::desktop::testing {

template <typename Widget>
Widget* child(QWidget* window, const char* name)
{
    auto* found = window->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The focused widget, or the window itself, gets the key, as on a desktop.
inline void key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, key, modifiers);
}

// The text of the label of that name, which must show it as plain text.
inline QString labelText(const QWidget& window, const QString& name)
{
    auto* label = window.findChild<QLabel*>(name);
    EXPECT_NE(label, nullptr) << name.toStdString();
    if (!label)
        return {};
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << name.toStdString();
    return label->text();
}

// A way a person closes a dialog, named for the failure message.
struct CloseGesture {
    const char* name;
    std::function<void(QWidget& dialog)> act;
};

// What closes every dialog with a Close button: a click on it, Return and Escape.
inline std::vector<CloseGesture> closeGestures()
{
    return {
        {"click Close",
         [](QWidget& dialog) { QTest::mouseClick(child<QPushButton>(&dialog, "CloseButton"), Qt::LeftButton); }},
        {"Return", [](QWidget& dialog) { key(&dialog, Qt::Key_Return); }},
        {"Escape", [](QWidget& dialog) { key(&dialog, Qt::Key_Escape); }},
    };
}

// Each gesture, on a dialog of its own that is open and active, closes it.
inline void expectEachCloses(const std::vector<CloseGesture>& gestures,
                             const std::function<std::unique_ptr<QDialog>()>& makeDialog)
{
    for (const auto& [name, act] : gestures) {
        SCOPED_TRACE(name);
        const std::unique_ptr<QDialog> dialog = makeDialog();
        dialog->open();
        QApplication::setActiveWindow(dialog.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        act(*dialog);
        EXPECT_FALSE(dialog->isVisible());
    }
}

} // namespace quarlend::desktop::testing
