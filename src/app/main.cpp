#include "core/application_identity.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    quarlend::core::identifyApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarlend SQL Vellamont"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quarlend SQL Vellamont"));
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
