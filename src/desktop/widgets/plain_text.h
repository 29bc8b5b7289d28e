#pragma once

#include <QString>
#include <QStringView>

namespace quarlend::desktop {

// Text from outside the tool (servers, files, the assistant) as a tooltip or a grid cell shows it. Qt takes a
// text that looks like markup for rich text, and lays out a value of megabytes for seconds on the UI thread.

// The most of one text that is shown.
inline constexpr qsizetype shownTextLimit = 3000;

// The first characters of the text, at most limit, never half of a surrogate pair.
QStringView textStart(QStringView text, qsizetype limit);

// The text, or its first shownTextLimit characters and a mark that says how long the whole is:
// "… (2,000,000 characters)".
QString shownText(QStringView text);

// A tooltip that shows the text as it is, never as markup, cut as shownText() cuts it.
QString plainToolTip(QStringView text);

} // namespace quarlend::desktop
