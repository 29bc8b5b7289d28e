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
    // A file that cannot be read is kept as the store's problem for the session (StoreReading).
    static std::optional<double> read(const QString& file);
    // Replaces the file with the number's shortest invariant text (through a link at it); a file that cannot be
    // written is given up, and one that could not be read this session is never written over.
    static void write(const QString& file, double value);
};

} // namespace quarlend::desktop
