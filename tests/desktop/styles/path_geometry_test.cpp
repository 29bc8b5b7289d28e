/*
 * Reads path strings into painter paths and checks their fill rule, bounds and the points they
 * hold, then does the same for the icons built on them. parsePathData either returns a path or
 * throws ArgumentError. The icon tests go one step further and compare drawn pixels with the path,
 * so a fault in reading or in painting shows up.
 */
#include "desktop/styles/path_geometry.h"

#include "desktop/styles/quarlend_styles.h"
#include "platform/errors.h"

#include <QImage>

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

TEST(PathGeometryTest, ReadsLinesAndFillRule)
{
    struct Case {
        const char* data;
        Qt::FillRule rule;
        QRectF bounds;
    };
    // No prefix and F0 give the odd-even rule, F1 the winding rule. The bounds are x, y, width and
    // height: M3,5 H21 V19 spans 21 - 3 = 18 by 19 - 5 = 14. The last row has spaces and commas in
    // odd places, which must not matter.
    const Case cases[] = {
        {"M3,5 H21 V19 H3 Z", Qt::OddEvenFill, {3, 5, 18, 14}},
        {"F1 M3,6 H21 V8 H3 Z", Qt::WindingFill, {3, 6, 18, 2}},
        {"F0 M1.5,2 L4,-3 L7.25,2 Z", Qt::OddEvenFill, {1.5, -3, 5.75, 5}},
        {"  M 0 0 , L 10 , 10 Z", Qt::OddEvenFill, {0, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const QPainterPath path = parsePathData(QString::fromLatin1(c.data));
        EXPECT_EQ(path.fillRule(), c.rule);
        EXPECT_EQ(path.boundingRect(), c.bounds);
    }
}

// The end points and flags choose one of four arcs; the sweep flag turns the way y grows.
TEST(PathGeometryTest, ArcsGoTheWayTheirFlagsSay)
{
    struct Case {
        const char* data;
        QRectF bounds;
    };
    // For radius 10 and ends 10 apart, the centre lies sqrt(100 - 25) = 8.6603 from the chord. The
    // small arc therefore rises 10 - 8.6603 = 1.3397 and the large one 18.6603, at the full width
    // of 20. In the last row the turn of 90 degrees puts the radius 4 along y and 2 along x.
    const Case cases[] = {
        {"M0,0 A5,5 0 0 1 10,0", {0, -5, 10, 5}},
        {"M0,0 A5,5 0 0 0 10,0", {0, 0, 10, 5}},
        // Radii too small to reach grow to a half circle.
        {"M0,0 A1,1 0 0 1 10,0", {0, -5, 10, 5}},
        // The small arc of a circle of radius 10 through both ends, and the large one.
        {"M0,0 A10,10 0 0 1 10,0", {0, -1.3397, 10, 1.3397}},
        {"M0,0 A10,10 0 1 1 10,0", {-5, -18.6603, 20, 18.6603}},
        {"M9,3 H19 A2,2 0 0 1 21,5", {9, 3, 12, 2}},
        {"M0,0 A4,2 90 0 1 0,8", {0, 0, 2, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const QRectF bounds = parsePathData(QString::fromLatin1(c.data)).boundingRect();
        // A painter path holds arcs as cubic curves, which only come close to a circle, so the
        // edges are compared with a tolerance.
        EXPECT_NEAR(bounds.left(), c.bounds.left(), 1e-2);
        EXPECT_NEAR(bounds.top(), c.bounds.top(), 1e-2);
        EXPECT_NEAR(bounds.right(), c.bounds.right(), 1e-2);
        EXPECT_NEAR(bounds.bottom(), c.bounds.bottom(), 1e-2);
    }
}

// A cubic curve stays inside the hull of its control points and passes through its end points.
TEST(PathGeometryTest, ReadsCubicCurves)
{
    const QPainterPath path = parsePathData(u"M3,21 C3,16.5 7,14 12,14 C17,14 21,16.5 21,21 Z");
    // One move, three elements for each of the two curves and one line for the closing Z: 1 + 3 +
    // 3 + 1 = 8.
    EXPECT_EQ(path.elementCount(), 8);
    EXPECT_EQ(path.boundingRect(), QRectF(3, 14, 18, 7));
    EXPECT_TRUE(path.contains(QPointF(12, 17)));
    // This point is inside the bounding rectangle but outside the curve, so straight sides would
    // fail here.
    EXPECT_FALSE(path.contains(QPointF(4, 15)));
}

TEST(PathGeometryTest, RefusesWhatItCannotRead)
{
    // In turn: an unsupported command, no coordinates after the comma, a lone x, relative
    // lower-case commands, and a cubic curve with two of its three points.
    for (const char* data : {"M0,0 Q1,1 2,2", "M0,", "M0,0 L1", "m0,0 l1,1", "M0,0 C1,1 2,2"}) {
        SCOPED_TRACE(data);
        EXPECT_THROW(parsePathData(QString::fromLatin1(data)), platform::ArgumentError);
    }
}

// Inner figures of the even-odd shapes cut holes; the knobs of the settings icon, drawn non-zero over their
// bars, stay filled.
TEST(PathGeometryTest, IconsCutHolesOnlyWhereTheirFillRuleDoes)
{
    struct Case {
        IconKey key;
        QPoint pixel;
        bool filled;
    };
    const Case cases[] = {
        {IconKey::IconCopy, {10, 14}, false},
        {IconKey::IconCopy, {3, 20}, true},
        {IconKey::IconCopy, {15, 3}, true},
        {IconKey::IconDock, {9, 12}, false},
        {IconKey::IconDock, {17, 12}, true},
        {IconKey::IconSettings, {7, 6}, true},
        {IconKey::IconSettings, {15, 12}, true},
        {IconKey::IconSettings, {9, 17}, true},
        {IconKey::IconSettings, {20, 4}, false},
        {IconKey::IconClear, {8, 14}, false},
        {IconKey::IconClear, {12, 14}, true},
        {IconKey::IconPopOut, {8, 15}, false},
        {IconKey::IconPopOut, {13, 10}, true},
        {IconKey::IconAssistant, {11, 10}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.key) << " at " << c.pixel.x() << "," << c.pixel.y());
        const QImage image = QuarlendStyles::icon(c.key, Qt::black).pixmap(24, 24).toImage();
        // The alpha must be exactly 0 or 255, so a pixel in the table has to lie clear of the
        // figure's edges.
        const int alpha = image.pixelColor(c.pixel).alpha();
        if (c.filled)
            EXPECT_EQ(alpha, 255);
        else
            EXPECT_EQ(alpha, 0);
        // Half a pixel is added because pixel (10, 14) covers the square from there to (11, 15),
        // and its centre is what the path is asked about.
        EXPECT_EQ(QuarlendStyles::iconPath(c.key).contains(QPointF(c.pixel) + QPointF(0.5, 0.5)), c.filled);
    }
}

TEST(PathGeometryTest, IconsAreDrawnInTheThemeTextColourUnlessGivenOne)
{
    const QImage given = QuarlendStyles::icon(IconKey::IconDock, QColor(0xD64545)).pixmap(24, 24).toImage();
    EXPECT_EQ(given.pixelColor(17, 12), QColor(0xD64545));
    const QIcon themed = QuarlendStyles::icon(IconKey::IconDock);
    EXPECT_EQ(themed.pixmap(24, 24).toImage().pixelColor(17, 12),
              QuarlendStyles::colour(ColourKey::SystemBaseHighColor, QuarlendStyles::current()));
    // A disabled icon changes its colour but stays opaque here; it is not faded by alpha.
    EXPECT_EQ(themed.pixmap(QSize(24, 24), QIcon::Disabled).toImage().pixelColor(17, 12).alpha(), 255);
    EXPECT_NE(themed.pixmap(QSize(24, 24), QIcon::Disabled).toImage().pixelColor(17, 12),
              QuarlendStyles::colour(ColourKey::SystemBaseHighColor, QuarlendStyles::current()));
}

} // namespace
} // namespace quarlend::desktop
