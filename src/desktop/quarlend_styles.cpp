#include "desktop/quarlend_styles.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

namespace quarlend::desktop {

namespace {
Theme applied = Theme::Light;

// A widget that is already shown keeps its old look until the style sees the property change.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}
} // namespace

void QuarlendStyles::apply(QApplication& application, Theme theme)
{
    application.setStyle(QStringLiteral("Fusion"));
    applied = theme;
}

Theme QuarlendStyles::current()
{
    return applied;
}

void QuarlendStyles::setClasses(QWidget* widget, const QStringList& classes)
{
    widget->setProperty("class", classes);
    repolish(widget);
}

void QuarlendStyles::addClass(QWidget* widget, const QString& name)
{
    QStringList classes = widget->property("class").toStringList();
    if (classes.contains(name))
        return;
    classes.append(name);
    setClasses(widget, classes);
}

} // namespace quarlend::desktop
