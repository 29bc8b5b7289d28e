/*
 * Turns the desktop settings into JSON and back, and into a text form. Reading starts from default
 * settings and overwrites them member by member, so a missing member keeps its default and an
 * unknown one is skipped. The theme is the one value with two spellings, a name or a number, and
 * the name function is shared by reading and writing so that both agree.
 */
#include "desktop/settings/desktop_settings.h"

#include "platform/json.h"
#include "platform/record_text.h"

#include <array>

namespace quarlend::desktop {

namespace {

// The choices that can be read by name. A new one has to be added here and to the switch in
// themeChoiceName, or its name will not be recognised.
constexpr std::array<ThemeChoice, 3> themeChoices{ThemeChoice::System, ThemeChoice::Light, ThemeChoice::Dark};

// A name in any letter case with blanks around it, or an integer in the text; none for anything else.
std::optional<ThemeChoice> themeFromText(const QString& text)
{
    const QString trimmed = text.trimmed();
    for (ThemeChoice choice : themeChoices) {
        // The comparison uses the names that writing produces: " dark " gives Dark.
        if (trimmed.compare(themeChoiceName(choice), Qt::CaseInsensitive) == 0)
            return choice;
    }
    bool isNumber = false;
    const int number = trimmed.toInt(&isNumber);
    // The number is not checked against the known choices: "7" becomes a choice with the value 7
    // even if no name belongs to it.
    if (isNumber)
        return ThemeChoice(number);
    return std::nullopt;
}

ThemeChoice readTheme(const platform::JsonValueRef& value)
{
    // A JSON number is taken as it is, just like a number inside a string.
    if (value.isNumber())
        return ThemeChoice(value.int32());
    const std::optional<ThemeChoice> choice = themeFromText(value.string());
    if (!choice)
        value.fail(QStringLiteral("The JSON value could not be converted to Quarlend.Desktop.ThemeChoice."));
    // Relies on fail not returning, since there is no value to take when the text was not
    // understood.
    return *choice;
}

} // namespace

QString themeChoiceName(ThemeChoice choice)
{
    switch (choice) {
    case ThemeChoice::System:
        return QStringLiteral("System");
    case ThemeChoice::Light:
        return QStringLiteral("Light");
    case ThemeChoice::Dark:
        return QStringLiteral("Dark");
    }
    // Reached for a value outside the named choices. The empty result is a signal that the writer
    // checks for.
    return {};
}

QString DesktopSettings::toString() const
{
    return platform::RecordText("DesktopSettings")
        .field("TenantId", tenantId)
        .field("RulesFile", rulesFile)
        .field("UseAzureCli", useAzureCli)
        .enumField("Theme", int(theme), themeChoiceName(theme))
        .field("Diagnostics", diagnostics)
        .toString();
}

QByteArray DesktopJsonContext::write(const DesktopSettings& settings)
{
    platform::JsonWriter writer;
    writer.writeStartObject();
    writer.writeNullableString("tenantId", settings.tenantId);
    writer.writeNullableString("rulesFile", settings.rulesFile);
    writer.writeBoolean("useAzureCli", settings.useAzureCli);
    const QString themeName = themeChoiceName(settings.theme);
    // A choice without a name is written as its number, so that reading the file again gives the
    // same value instead of failing on an empty name.
    if (themeName.isEmpty())
        writer.writeNumber("theme", int(settings.theme));
    else
        writer.writeString("theme", themeName);
    writer.writeBoolean("diagnostics", settings.diagnostics);
    writer.writeEndObject();
    return writer.toUtf8();
}

DesktopSettings DesktopJsonContext::read(const QString& text)
{
    const platform::JsonDocument document = platform::JsonDocument::parse(text);
    const platform::JsonValueRef root = document.root();
    DesktopSettings settings;
    // A JSON null counts as no settings and gives the defaults; any other root goes through
    // requireObject.
    if (root.isNull())
        return settings;
    // Members in file order, so that a later duplicate overrides an earlier one and the first bad value fails.
    for (const platform::JsonValueRef& member : root.requireObject("Quarlend.Desktop.DesktopSettings").members()) {
        if (member.hasName("tenantId"))
            settings.tenantId = member.nullableString();
        else if (member.hasName("rulesFile"))
            settings.rulesFile = member.nullableString();
        else if (member.hasName("useAzureCli"))
            settings.useAzureCli = member.boolean();
        else if (member.hasName("theme"))
            settings.theme = readTheme(member);
        else if (member.hasName("diagnostics"))
            settings.diagnostics = member.boolean();
    }
    return settings;
}

} // namespace quarlend::desktop
