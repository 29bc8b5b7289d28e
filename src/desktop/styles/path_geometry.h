#pragma once

#include <QPainterPath>
#include <QStringView>

namespace quarlend::desktop {

// Reads the absolute subset of the path mini-language that the icon shapes use: M, L, H, V, C, A and Z, with
// numbers separated by commas or blanks. Data that starts with "F1" fills non-zero, any other even-odd (so
// inner figures cut holes). Throws platform::ArgumentError on anything else.
QPainterPath parsePathData(QStringView data);

} // namespace quarlend::desktop
