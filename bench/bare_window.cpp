// The baseline of startup.sh: what any Qt Widgets program does to put an empty main window on the screen.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.resize(1100, 720);
    window.show();
    return application.exec();
}
