#include "style_gallery.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace quarlend::desktop::gallery {

void PrintTo(const Sample& sample, std::ostream* os)
{
    *os << sample.name.toStdString();
}

namespace {

const Sample& sampleNamed(const QString& name)
{
    const auto& all = samples();
    const auto found = std::find_if(all.begin(), all.end(), [&](const Sample& s) { return s.name == name; });
    if (found == all.end())
        throw std::runtime_error("no gallery sample " + name.toStdString());
    return *found;
}

// The sample as its file holds it once rendered; null when it could not be written.
QImage rendered(const QString& folder, const Sample& sample, Theme theme)
{
    if (!render(sample, theme, folder))
        return {};
    return QImage(QDir(folder).filePath(fileName(sample, theme)));
}

// Reads the colours of a rendered sample where its named children lie.
class RenderedSample {
public:
    RenderedSample(const QString& folder, const QString& name, Theme theme)
        : image_(rendered(folder, sampleNamed(name), theme)), widget_(show(sampleNamed(name), theme))
    {
    }

    bool loaded() const { return !image_.isNull(); }

    QRect rectOf(const char* child) const
    {
        const auto* found = widget_->findChild<QWidget*>(QString::fromLatin1(child));
        if (!found)
            throw std::runtime_error(std::string("no child ") + child);
        return QRect(found->mapTo(widget_.get(), QPoint(0, 0)), found->size());
    }

    QColor at(QPoint point) const { return image_.pixelColor(point); }

    // The first pixel from the left, along the middle row of a child, that is not the background.
    QColor firstInk(const char* child, const QColor& background) const
    {
        const QRect rect = rectOf(child);
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image_.pixelColor(x, rect.center().y());
            if (c != background)
                return c;
        }
        return background;
    }

    // The pixel of a text that stands out most from the background: a glyph's fully covered pixel.
    QColor ink(const char* child, const QColor& background) const
    {
        const QRect rect = rectOf(child);
        QColor best = background;
        int bestDistance = -1;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image_.pixelColor(x, y);
                const int distance = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                                     + std::abs(c.blue() - background.blue());
                if (distance > bestDistance) {
                    bestDistance = distance;
                    best = c;
                }
            }
        }
        return best;
    }

private:
    QImage image_;
    std::unique_ptr<QWidget> widget_;
};

::testing::AssertionResult near(const QColor& actual, QRgb expected, int tolerance = 2)
{
    const QColor e(expected);
    if (std::abs(actual.red() - e.red()) <= tolerance && std::abs(actual.green() - e.green()) <= tolerance
        && std::abs(actual.blue() - e.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " instead of " << e.name().toStdString();
}

class StyleGallerySampleTest : public ::testing::TestWithParam<Sample> {};

TEST_P(StyleGallerySampleTest, RendersInBothThemes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (Theme theme : {Theme::Light, Theme::Dark}) {
        const QImage image = rendered(folder.path(), GetParam(), theme);
        EXPECT_FALSE(image.isNull()) << fileName(GetParam(), theme).toStdString();
        EXPECT_GE(image.width(), 100) << fileName(GetParam(), theme).toStdString();
    }
}

// One test per sample, so that each stays well inside its time-out however many samples there are.
INSTANTIATE_TEST_SUITE_P(Samples, StyleGallerySampleTest, ::testing::ValuesIn(samples()),
                         [](const ::testing::TestParamInfo<Sample>& info) { return info.param.name.toStdString(); });

struct ThemeColours {
    const char* name;
    Theme theme;
    QRgb window;
    QRgb header;
    QRgb muted;
    QRgb error;
    QRgb link;
    QRgb boxBorder; // text boxes and check boxes
};

void PrintTo(const ThemeColours& colours, std::ostream* os)
{
    *os << colours.name;
}

class StyleGalleryColoursTest : public ::testing::TestWithParam<ThemeColours> {};

// The colours of the light and dark themes as the colour table of the tool gives them, drawn over the window.
TEST_P(StyleGalleryColoursTest, RenderedColoursAreTheThemes)
{
    const ThemeColours& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const RenderedSample header(folder.path(), QStringLiteral("header"), c.theme);
    ASSERT_TRUE(header.loaded());
    const QRect band = header.rectOf("headerBand");
    EXPECT_TRUE(near(header.at({band.right() - 2, band.center().y()}), c.header));

    const RenderedSample texts(folder.path(), QStringLiteral("texts"), c.theme);
    EXPECT_TRUE(near(texts.ink("mutedText", QColor(c.window)), c.muted));
    EXPECT_TRUE(near(texts.ink("errorText", QColor(c.window)), c.error));

    const RenderedSample tags(folder.path(), QStringLiteral("tags"), c.theme);
    const QRect failed = tags.rectOf("failedTag");
    // Inside the tag's left padding, past its margin, clear of its text and its rounded corners.
    EXPECT_TRUE(near(tags.at({failed.left() + 8 + 3, failed.center().y()}), 0xD64545));

    const RenderedSample confirm(folder.path(), QStringLiteral("confirmWindow"), c.theme);
    EXPECT_TRUE(near(confirm.ink("DetailText", QColor(c.window)), c.muted));

    const RenderedSample about(folder.path(), QStringLiteral("aboutWindow"), c.theme);
    EXPECT_TRUE(near(about.ink("WebsiteLink", QColor(c.window)), c.link));

    const RenderedSample status(folder.path(), QStringLiteral("statusWindow"), c.theme);
    const QRect bar = status.rectOf("statusBar");
    // Between the progress bar's end and the text: the bar's own background.
    EXPECT_TRUE(near(status.at({bar.left() + 4, bar.bottom() - 2}), c.header));

    const RenderedSample settings(folder.path(), QStringLiteral("settingsWindowError"), c.theme);
    EXPECT_TRUE(near(settings.ink("ErrorText", QColor(c.window)), c.error));
    EXPECT_TRUE(near(settings.ink("LogsFolderText", QColor(c.window)), c.muted));
    EXPECT_TRUE(near(settings.firstInk("TenantBox", QColor(c.window)), c.boxBorder));
    EXPECT_TRUE(near(settings.firstInk("DiagnosticsBox", QColor(c.window)), c.boxBorder));
}

INSTANTIATE_TEST_SUITE_P(Themes, StyleGalleryColoursTest,
                         ::testing::Values(ThemeColours{"Light", Theme::Light, 0xFFFFFF, 0xF2F2F2, 0x666666, 0xC50500,
                                                        0x0078D7, 0x999999},
                                           ThemeColours{"Dark", Theme::Dark, 0x1F1F1F, 0x2B2B2B, 0xA5A5A5, 0xFFF000,
                                                        0x76B9ED, 0x797979}),
                         [](const ::testing::TestParamInfo<ThemeColours>& info) { return info.param.name; });

} // namespace
} // namespace quarlend::desktop::gallery
