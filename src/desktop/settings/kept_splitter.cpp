/*
 * Splits two panes at a remembered position. The constructor reads the kept size, the first resize
 * with room for the panes applies it, and letting go of a handle stores the new one. Moves only
 * raise a flag, so the file is written once per drag and not at each step.
 */
#include "desktop/settings/kept_splitter.h"

#include "desktop/settings/kept_number.h"

#include <QMouseEvent>
#include <QSplitterHandle>

#include <algorithm>
#include <cmath>

namespace quarlend::desktop {

namespace {

// Says when the user lets go of it.
class ReleasedHandle : public QSplitterHandle {
public:
    ReleasedHandle(Qt::Orientation orientation, QSplitter* parent, std::function<void()> released)
        : QSplitterHandle(orientation, parent), released_(std::move(released))
    {
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The base class goes first: without opaque resizing it moves the panes only now, and
        // released_ needs the final sizes.
        QSplitterHandle::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton)
            released_();
    }

private:
    std::function<void()> released_;
};

} // namespace

KeptSplitter::KeptSplitter(Qt::Orientation orientation, const QString& file,
                           std::function<int(QWidget*, int)> defaultSize, QWidget* parent)
    : QSplitter(orientation, parent), file_(file), defaultSize_(std::move(defaultSize))
{
    const std::optional<double> kept = KeptNumber::read(file_);
    // A number outside Qt's widget sizes leaves kept_ empty, so the default size applies. 240.6 is
    // kept as 241.
    if (kept && std::isfinite(*kept) && *kept >= 0 && *kept <= QWIDGETSIZE_MAX)
        kept_ = int(std::lround(*kept));
    connect(this, &QSplitter::splitterMoved, this, [this] { moved_ = true; });
}

void KeptSplitter::restore()
{
    const int whole = (orientation() == Qt::Horizontal ? width() : height()) - handleWidth();
    if (count() != 2 || whole <= 0)
        return;
    // With a width of 800 and a handle of 5, whole is 795, so a kept 900 gives the panes 795 and
    // 0.
    const int first = std::clamp(kept_ ? *kept_ : defaultSize_(widget(0), whole), 0, whole);
    setSizes({first, whole - first});
}

// The panes are placed once the splitter first has a size: until then there is nothing to split.
void KeptSplitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    if (placed_ || count() != 2 || (orientation() == Qt::Horizontal ? width() : height()) <= handleWidth())
        return;
    // Later resizes are left to QSplitter's own sharing.
    placed_ = true;
    restore();
}

QSplitterHandle* KeptSplitter::createHandle()
{
    return new ReleasedHandle(orientation(), this, [this] { keep(); });
}

void KeptSplitter::keep()
{
    // A click without a move writes nothing, so a default size does not become a kept one.
    if (!std::exchange(moved_, false))
        return;
    kept_ = sizes().value(0);
    KeptNumber::write(file_, *kept_);
}

} // namespace quarlend::desktop
