// Scroll bars look exactly as the style the tool builds on draws them: the tool's style draws a tall one a band of
// rows at a time, and the bands must join without a seam.
#include "desktop/styles/rounded_style.h"

#include <QImage>
#include <QScrollBar>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <memory>

namespace quarlend::desktop {
namespace {

// Over a window's opaque background, and over nothing, where anything see-through would show.
QImage drawn(QScrollBar& bar, QStyle* style, const QColor& background)
{
    bar.setStyle(style);
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    bar.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

TEST(RoundedStyleTest, DrawsScrollBarsAsItsBaseStyleDoes)
{
    const struct {
        const char* name;
        Qt::Orientation orientation;
        QSize size;
        int value;
    } cases[] = {
        {"tall, handle in the middle", Qt::Vertical, {16, 900}, 500},
        {"tall, at its end", Qt::Vertical, {16, 901}, 1000},
        {"short", Qt::Vertical, {16, 30}, 0},
        {"wide", Qt::Horizontal, {700, 16}, 250},
    };
    RoundedStyle rounded;
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QScrollBar bar(c.orientation);
        bar.setRange(0, 1000);
        bar.setPageStep(120);
        bar.setValue(c.value);
        bar.resize(c.size);
        for (const QColor& background : {QColor(0xef, 0xef, 0xef), QColor(Qt::transparent)}) {
            const QImage want = drawn(bar, fusion.get(), background);
            EXPECT_EQ(drawn(bar, &rounded, background), want) << background.name(QColor::HexArgb).toStdString();
        }
    }
}

} // namespace
} // namespace quarlend::desktop
