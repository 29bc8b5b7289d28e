#pragma once

#include <QLayout>
#include <QWidget>

namespace quarlend::desktop {

// Fixes a window at the given width and at the height its content needs there (wrapped texts grow it), so the
// user cannot resize it. Called again whenever a text changes.
inline void fixAtWidth(QWidget* window, int width)
{
    QLayout* layout = window->layout();
    window->setFixedSize(width, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                            : layout->totalSizeHint().height());
}

} // namespace quarlend::desktop
