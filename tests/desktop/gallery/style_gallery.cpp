/*
 * Keeps the list of samples and turns each one into a PNG file per theme. Sample files fill the
 * list through addSample() before main() starts; renderAll() then walks it once for each theme,
 * and render() builds a fresh widget through show(), grabs it and saves the picture.
 */
#include "style_gallery.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace quarlend::desktop::gallery {

namespace {
// A static inside a function is made at its first use, so a sample added from another source file
// finds the list ready, in whatever order the files' statics are initialised.
std::vector<Sample>& registry()
{
    static std::vector<Sample> all;
    return all;
}
} // namespace

const std::vector<Sample>& samples()
{
    return registry();
}

bool addSample(const char* name, SampleFactory make)
{
    registry().push_back({QString::fromLatin1(name), make});
    // The result only gives the macro's static bool something to be initialised with.
    return true;
}

std::unique_ptr<QWidget> show(const Sample& sample, Theme theme)
{
    QuarlendStyles::apply(*qApp, theme);
    // A pointer resting over a sample would hover what it happens to touch.
    QCursor::setPos(0, 0);
    std::unique_ptr<QWidget> widget(sample.make());
    widget->setWindowTitle(sample.name);
    widget->setAutoFillBackground(true);
    widget->move(40, 40);
    widget->show();
    widget->adjustSize();
    return widget;
}

QString fileName(const Sample& sample, Theme theme)
{
    return sample.name + (theme == Theme::Light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png"));
}

bool render(const Sample& sample, Theme theme, const QString& folder)
{
    return show(sample, theme)->grab().save(QDir(folder).filePath(fileName(sample, theme)));
}

QStringList renderAll(const QString& folder)
{
    QStringList failed;
    for (Theme theme : {Theme::Light, Theme::Dark}) {
        for (const Sample& sample : samples()) {
            if (!render(sample, theme, folder))
                failed += QDir(folder).filePath(fileName(sample, theme));
        }
    }
    return failed;
}

} // namespace quarlend::desktop::gallery
