// The baseline of startup.sh: what any Qt Widgets program does to put an empty main window on the screen.
// With --text the window shows one line of text, which makes Qt read the system's fonts first.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    if (QApplication::arguments().contains(QStringLiteral("--text")))
        window.setCentralWidget(new QLabel(QStringLiteral("A line of text")));
    window.resize(1100, 720);
    window.show();
    return application.exec();
}
