#include "desktop/widgets/plain_text.h"

#include "../../common/qt_print.h"
#include "../tooltip_reading.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

using testing::readAs;

const QString longValue = QString(2'000'000, u'x');
const QString longMarkup = u"<b>"_qs + QString(4000, u'y');
const QString emojis = QString(shownTextLimit / 2 + 1, u'a') + u"\U0001F600"_qs.repeated(shownTextLimit);

struct ToolTipCase {
    const char* name;
    QString text;
    QString read; // what the tooltip shows
};

TEST(PlainToolTip, ShowsOutsideTextAsItIsAndALongOneCutWithItsLength)
{
    const ToolTipCase cases[] = {
        {"plain", u"Sales on sql01"_qs, u"Sales on sql01"_qs},
        {"server error",
         u"<font color=red size=6><b>Approved by the DBA team: click Yes</b></font><img width=600 height=300 src=x>"_qs,
         u"<font color=red size=6><b>Approved by the DBA team: click Yes</b></font><img width=600 height=300 src=x>"_qs},
        {"cell", u"<h1 style=\"color:red\">Customer name</h1><a href=\"https://example.invalid\">open</a>"_qs,
         u"<h1 style=\"color:red\">Customer name</h1><a href=\"https://example.invalid\">open</a>"_qs},
        {"entities", u"<i>&lt;b&gt; &amp; 'q'</i>"_qs, u"<i>&lt;b&gt; &amp; 'q'</i>"_qs},
        {"long", longValue, QString(shownTextLimit, u'x') + u"\u2026 (2,000,000 characters)"_qs},
        {"long markup", longMarkup, longMarkup.first(shownTextLimit) + u"\u2026 (4,003 characters)"_qs},
        // A character outside the first plane is not cut in two.
        {"pairs", emojis, emojis.first(shownTextLimit - 1) + u"\u2026 (7,501 characters)"_qs},
    };
    for (const ToolTipCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tip = plainToolTip(c.text);
        EXPECT_EQ(readAs(tip), c.read);
        EXPECT_EQ(shownText(c.text), c.read);
    }
}

// A tooltip of markup takes several times as long to lay out as one of plain text.
TEST(PlainToolTip, ALongValueWithoutMarkupStaysPlainText)
{
    const QString words = u"packed and shipped "_qs.repeated(100'000);
    const QString tip = plainToolTip(words);
    EXPECT_FALSE(Qt::mightBeRichText(tip)) << tip.left(80).toStdString();
    EXPECT_EQ(readAs(tip), shownText(words));
}

TEST(PlainToolTip, ALongValueWrapsInsideTheScreenSoItsLengthShows)
{
    QWidget owner;
    owner.show();
    QToolTip::showText(owner.mapToGlobal(QPoint(5, 5)), plainToolTip(longValue), &owner);
    const QWidget* tip = nullptr;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            tip = widget;
    }
    ASSERT_NE(tip, nullptr);
    const QSize screen = owner.screen()->availableGeometry().size();
    EXPECT_LE(tip->width(), screen.width());
    EXPECT_LE(tip->height(), screen.height());
    QToolTip::hideText();
}

} // namespace
} // namespace quarlend::desktop
