#pragma once

class QWidget;

namespace quarlend::desktop {

// Draws the keyboard focus ring the style gives text boxes and buttons around `around` while `target` has the
// focus, for a view that draws none of its own: a read-only text view, a list whose rows are painted by hand. The
// ring lies over the edge of `around` (the target itself, or the frame it sits in) and lets the mouse through.
void showFocusRing(QWidget* target, QWidget* around);

} // namespace quarlend::desktop
