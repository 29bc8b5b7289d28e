/*
 * Pins the JSON form, the text form and the equality of the desktop settings. The JSON is compared
 * byte for byte where whole files are expected, so member order, indent and the missing final line
 * end all count. Written text is also read back, to show that nothing is lost on the way.
 */
#include "desktop/settings/desktop_settings.h"

#include "../../common/qt_print.h"

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

TEST(DesktopSettingsTest, DefaultsWriteSevenLinesWithNoFinalLineEnd)
{
    EXPECT_EQ(DesktopJsonContext::write(DesktopSettings{}),
              QByteArray("{\n"
                         "  \"tenantId\": null,\n"
                         "  \"rulesFile\": null,\n"
                         "  \"useAzureCli\": false,\n"
                         "  \"theme\": \"System\",\n"
                         "  \"diagnostics\": false\n"
                         "}"));
}

TEST(DesktopSettingsTest, EveryMemberIsWrittenAndReadBack)
{
    const DesktopSettings settings{u"contoso.onmicrosoft.com"_qs, u"/home/anna/Regeln \"neu\"\\r\u00e9gles.json"_qs,
                                   true, ThemeChoice::Dark, true};
    const QByteArray text = DesktopJsonContext::write(settings);
    EXPECT_EQ(text, QByteArray("{\n"
                               "  \"tenantId\": \"contoso.onmicrosoft.com\",\n"
                               "  \"rulesFile\": \"/home/anna/Regeln \\\"neu\\\"\\\\r\xc3\xa9gles.json\",\n"
                               "  \"useAzureCli\": true,\n"
                               "  \"theme\": \"Dark\",\n"
                               "  \"diagnostics\": true\n"
                               "}"));
    EXPECT_EQ(DesktopJsonContext::read(QString::fromUtf8(text)), settings);
}

// A number that no member stands for came from the file and goes back to it unchanged.
TEST(DesktopSettingsTest, ThemeThatIsNoMemberIsWrittenAsItsNumber)
{
    DesktopSettings settings;
    settings.theme = ThemeChoice(7);
    const QByteArray text = DesktopJsonContext::write(settings);
    // The space before the 7 and the comma after it demand a bare number; "7" in quotes would not
    // match.
    EXPECT_TRUE(text.contains("\n  \"theme\": 7,\n")) << text.toStdString();
    EXPECT_EQ(DesktopJsonContext::read(QString::fromUtf8(text)).theme, ThemeChoice(7));
}

TEST(DesktopSettingsTest, TextFormIsTheRecordForm)
{
    // Unlike the JSON, this form writes booleans with a capital and shows an absent text as
    // nothing. The empty rulesFile below prints the same way, so the two cannot be told apart
    // here.
    EXPECT_EQ(DesktopSettings{}.toString(),
              u"DesktopSettings { TenantId = , RulesFile = , UseAzureCli = False, Theme = System, Diagnostics = False }"_qs);
    const DesktopSettings settings{u"contoso"_qs, u""_qs, true, ThemeChoice(7), true};
    EXPECT_EQ(settings.toString(),
              u"DesktopSettings { TenantId = contoso, RulesFile = , UseAzureCli = True, Theme = 7, Diagnostics = True }"_qs);
}

// Texts compare ordinally, and an empty text is a text, not an absent one: a file with "" reads back unequal
// to one with null.
TEST(DesktopSettingsTest, TextsCompareOrdinallyAndEmptyIsNotAbsent)
{
    const DesktopSettings base{u"Contoso"_qs, std::nullopt, false, ThemeChoice::Light, false};
    EXPECT_EQ(base, (DesktopSettings{u"Contoso"_qs, std::nullopt, false, ThemeChoice::Light, false}));
    // Differs from base only in the case of the first letter; the next line differs only in ""
    // against an absent rulesFile.
    EXPECT_NE(base, (DesktopSettings{u"contoso"_qs, std::nullopt, false, ThemeChoice::Light, false}));
    EXPECT_NE(base, (DesktopSettings{u"Contoso"_qs, u""_qs, false, ThemeChoice::Light, false}));
}

} // namespace
} // namespace quarlend::desktop
