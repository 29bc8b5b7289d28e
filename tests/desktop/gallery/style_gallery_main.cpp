// quarlend_style_gallery <folder>: renders every sample of the style gallery in both themes into the folder.
#include "style_gallery.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: quarlend_style_gallery <folder>\n");
        return 2;
    }
    if (!QDir().mkpath(arguments[1])) {
        std::fprintf(stderr, "cannot make the folder %s\n", qPrintable(arguments[1]));
        return 1;
    }
    const QStringList failed = quarlend::desktop::gallery::renderAll(arguments[1]);
    for (const QString& path : failed)
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return failed.isEmpty() ? 0 : 1;
}
