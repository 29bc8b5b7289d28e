#pragma once

#include <QString>
#include <QStringView>

namespace quarlend::core {

// Masks credentials and the row values SQL Server quotes in its error texts.
//
// Fails closed: when a pattern cannot be applied (a PCRE2 match error, for example its match or depth
// limit), the text is never returned unscrubbed, not even partly; withheldText is returned instead.
// Both functions are stateless and safe on any number of threads. Each of the eleven patterns is compiled
// once per process, at its first use, and shared afterwards.
class SecretScrubber {
public:
    SecretScrubber() = delete;

    // What scrub and withoutSqlValues return for a text they could not scrub.
    static constexpr QStringView withheldText = u"[text withheld: it could not be scrubbed]";

    // Patterns 1 to 8 (credentials) in order, then withoutSqlValues. A null or empty text gives the
    // (non-null) empty text. Never throws for any input.
    static QString scrub(const QString& text);

    // Patterns 9 to 11 (SQL Server's quoted row values) in order. A null text is an ArgumentError
    // (parameter "text"); every caller passes an error message text.
    static QString withoutSqlValues(const QString& text);
};

} // namespace quarlend::core
