/*
 * Turns path data such as "M0,0 L10,0 Z" into a QPainterPath. read() takes an optional fill rule
 * and then passes one letter at a time to command(), which draws the numbers it needs from the
 * same text, all of them advancing pos_. Commands are upper-case with absolute coordinates, and
 * each needs its own letter, even when it repeats the one before. Whatever does not fit throws
 * ArgumentError.
 */
#include "desktop/styles/path_geometry.h"

#include "platform/errors.h"

#include <QTransform>

#include <cmath>
#include <numbers>

namespace quarlend::desktop {

namespace {

class PathReader {
public:
    explicit PathReader(QStringView data) : data_(data) {}

    QPainterPath read()
    {
        path_.setFillRule(Qt::OddEvenFill);
        skipBlanks();
        if (data_.mid(pos_).startsWith(u'F')) {
            ++pos_;
            // "F1" selects the winding rule; another number, like no prefix at all, gives
            // odd-even.
            path_.setFillRule(number() == 1 ? Qt::WindingFill : Qt::OddEvenFill);
        }
        for (skipBlanks(); pos_ < data_.size(); skipBlanks())
            command(data_[pos_++]);
        return path_;
    }

private:
    void command(QChar letter)
    {
        switch (letter.unicode()) {
        case u'M':
            path_.moveTo(point());
            break;
        case u'L':
            path_.lineTo(point());
            break;
        case u'H':
            path_.lineTo(number(), path_.currentPosition().y());
            break;
        case u'V':
            path_.lineTo(path_.currentPosition().x(), number());
            break;
        case u'C': {
            // Read into locals because C++ does not fix the order in which function arguments are
            // evaluated.
            const QPointF first = point();
            const QPointF second = point();
            path_.cubicTo(first, second, point());
            break;
        }
        case u'A':
            arc();
            break;
        case u'Z':
            path_.closeSubpath();
            break;
        default:
            fail();
        }
    }

    // The arc is given by its end points; drawing it needs its centre and angles (SVG 1.1, appendix F.6.5).
    void arc()
    {
        double rx = std::abs(number());
        double ry = std::abs(number());
        const double rotation = number() * std::numbers::pi / 180;
        // The flags are read as ordinary numbers, so "01" counts as the single number 1, not as
        // two flags.
        const bool large = number() != 0;
        const bool sweep = number() != 0;
        const QPointF from = path_.currentPosition();
        const QPointF to = point();
        // With equal end points x1 and y1 would be 0, and the division for the factor would be 0 /
        // 0.
        if (from == to)
            return;
        if (rx == 0 || ry == 0) {
            path_.lineTo(to);
            return;
        }
        const double c = std::cos(rotation), s = std::sin(rotation);
        const double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
        const double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
        // Radii too small to reach the end point grow just enough (F.6.6).
        const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
        // Example: radii of 5 without rotation and end points 20 apart give x1 = ±10 and lambda =
        // 100 / 25 = 4, so both radii double to 10.
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
        const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
        // A half circle puts the radicand a rounding error below zero.
        double factor = std::sqrt(std::max(0.0, numerator / denominator));
        // Two ellipses of these radii can pass through both points; the sign picks the centre that
        // suits the two flags.
        if (large == sweep)
            factor = -factor;
        const double cx1 = factor * rx * y1 / ry, cy1 = -factor * ry * x1 / rx;
        const QPointF centre(c * cx1 - s * cy1 + (from.x() + to.x()) / 2, s * cx1 + c * cy1 + (from.y() + to.y()) / 2);
        const double start = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
        double extent = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx) - start;
        // Example: from 0,0 to 10,0 with radii 5 and sweep set, start is pi and the raw extent
        // -pi; adding 2 pi gives the half turn pi in the wanted direction.
        if (sweep && extent < 0)
            extent += 2 * std::numbers::pi;
        else if (!sweep && extent > 0)
            extent -= 2 * std::numbers::pi;

        // Qt's angles turn the other way round (y grows downwards on screen) and are in degrees.
        const QRectF ellipse(-rx, -ry, 2 * rx, 2 * ry);
        QPainterPath piece;
        piece.arcMoveTo(ellipse, -start * 180 / std::numbers::pi);
        piece.arcTo(ellipse, -start * 180 / std::numbers::pi, -extent * 180 / std::numbers::pi);
        // Points are rotated about the origin first and moved to the centre after that, the
        // reverse of the order of the calls.
        const QTransform place = QTransform().translate(centre.x(), centre.y()).rotateRadians(rotation);
        const QPainterPath placed = place.map(piece);
        // Element 0 is the piece's own move, which would start a new subpath, so it is left out. A
        // curve takes up three elements, hence the extra step of 2.
        for (int i = 1; i < placed.elementCount(); ++i) {
            const QPainterPath::Element e = placed.elementAt(i);
            if (e.type == QPainterPath::CurveToElement) {
                const QPainterPath::Element c2 = placed.elementAt(i + 1), end = placed.elementAt(i + 2);
                path_.cubicTo(e, c2, end);
                i += 2;
            } else {
                path_.lineTo(e);
            }
        }
        // The curve ends a rounding error away from the given end point, which the next command starts from.
        path_.lineTo(to);
    }

    QPointF point()
    {
        const double x = number();
        // Braces evaluate from left to right, and x is already read by then.
        return {x, number()};
    }

    // A sign is accepted only at the start, so "10-5" reads as 10 and then -5. Exponents are not
    // read, and one comma after the number is skipped.
    double number()
    {
        skipBlanks();
        const qsizetype start = pos_;
        if (pos_ < data_.size() && (data_[pos_] == u'-' || data_[pos_] == u'+'))
            ++pos_;
        while (pos_ < data_.size() && (data_[pos_].isDigit() || data_[pos_] == u'.'))
            ++pos_;
        bool ok = false;
        const double value = data_.mid(start, pos_ - start).toDouble(&ok);
        if (!ok)
            fail();
        skipBlanks();
        if (pos_ < data_.size() && data_[pos_] == u',')
            ++pos_;
        return value;
    }

    void skipBlanks()
    {
        while (pos_ < data_.size() && data_[pos_].isSpace())
            ++pos_;
    }

    [[noreturn]] void fail() const
    {
        // pos_ is where reading stopped: for an unknown command letter, one past that letter.
        throw platform::ArgumentError(QStringLiteral("The path data cannot be read at offset %1.").arg(pos_),
                                      QStringLiteral("data"));
    }

    QStringView data_;
    qsizetype pos_ = 0;
    QPainterPath path_;
};

} // namespace

QPainterPath parsePathData(QStringView data)
{
    return PathReader(data).read();
}

} // namespace quarlend::desktop
