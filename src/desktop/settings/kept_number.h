#pragma once

#include <QString>

#include <optional>

namespace quarlend::desktop {

// A number that the tool keeps for the next start in a file of its own, as plain text in the invariant culture:
// a width or a height the user dragged to.
class KeptNumber {
public:
    KeptNumber() = delete;

    // None when the file is missing, cannot be read or holds anything but one number (white space around it and a
    // byte-order mark aside); a number as the invariant culture reads one, with a sign, a decimal point and an
    // exponent and without thousands separators. It may be infinite or out of any range: the caller decides.
    static std::optional<double> read(const QString& file);
    // The same, and when a file is there but cannot be read, why: a caller that is told so never writes over it,
    // since the file may hold what the next start can read again.
    static std::optional<double> read(const QString& file, std::optional<QString>& failure);
    // Replaces the file with the number's shortest invariant text; a file that cannot be written is given up.
    static void write(const QString& file, double value);
};

} // namespace quarlend::desktop
