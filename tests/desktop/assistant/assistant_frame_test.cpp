// A frame around a block of an answer paints only the part asked for, and each part looks exactly as the same part
// of the whole frame drawn as one antialiased rounded rectangle: at its rounded ends, where a part is cut, and along
// its straight middle.
#include "desktop/assistant/assistant_entry_view.h"
#include "desktop/assistant/assistant_view_model.h"
#include "desktop/styles/quarlend_styles.h"

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <gtest/gtest.h>

#include <algorithm>

namespace quarlend::desktop {
namespace {

// The frame as it paints the part asked for, alone, and nothing elsewhere.
QImage painted(AssistantFrame& frame, const QRect& part)
{
    QImage image(frame.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    frame.render(&image, part.topLeft(), QRegion(part), QWidget::RenderFlags());
    return image;
}

// Where two images of one size first differ, for a failure to name; empty where they are alike.
std::string firstDifference(const QImage& got, const QImage& want)
{
    for (int y = 0; y < want.height(); ++y) {
        for (int x = 0; x < want.width(); ++x) {
            if (got.pixel(x, y) != want.pixel(x, y))
                return QStringLiteral("(%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(got.pixel(x, y), 8, 16)
                    .arg(want.pixel(x, y), 8, 16)
                    .toStdString();
        }
    }
    return {};
}

// The frame as one shape: a filled box, an outline half a pixel in, or both; code boxes are rounded less.
QImage drawnWhole(AssistantFrame::Look look, QSize size)
{
    using Look = AssistantFrame::Look;
    const Theme theme = QuarlendStyles::current();
    const bool outlined = look == Look::Outlined || look == Look::FilledOutlined;
    const qreal radius = look == Look::Code ? 4 : 6;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(outlined ? QPen(QuarlendStyles::colour(ColourKey::SystemControlForegroundBaseLowBrush, theme), 1)
                            : QPen(Qt::NoPen));
    painter.setBrush(look != Look::Outlined
                         ? QBrush(QuarlendStyles::colour(ColourKey::SystemControlBackgroundChromeMediumLowBrush, theme))
                         : QBrush(Qt::NoBrush));
    const QRectF box = QRectF(QPointF(0, 0), size);
    painter.drawRoundedRect(outlined ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box, radius, radius);
    return image;
}

TEST(AssistantFrameTest, APaintedPartLooksAsTheSamePartOfTheWholeFrame)
{
    for (const AssistantFrame::Look look : {AssistantFrame::Look::Filled, AssistantFrame::Look::Outlined,
                                            AssistantFrame::Look::FilledOutlined, AssistantFrame::Look::Code}) {
        SCOPED_TRACE(int(look));
        AssistantFrame frame(look);
        frame.resize(240, 3000);
        const QImage whole = drawnWhole(look, frame.size());
        EXPECT_EQ(firstDifference(painted(frame, frame.rect()), whole), "");
        // Stripes that end inside the rounded ends, right beside them, and far from them.
        QList<QRect> stripes;
        for (const int top : {0, 3, 9, 40, 1500, 2980, 2994}) {
            const int bottom = top == 2994 ? 3000 : std::min(3000, top + (top < 40 ? 6 : 20));
            stripes.append(QRect(0, top, 240, bottom - top));
        }
        for (const QRect& stripe : stripes) {
            SCOPED_TRACE(stripe.top());
            EXPECT_EQ(firstDifference(painted(frame, stripe).copy(stripe), whole.copy(stripe)), "");
        }
    }
}

} // namespace
} // namespace quarlend::desktop
