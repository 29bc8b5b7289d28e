#pragma once
// Internal seams of SecretScrubber for its tests. Not for use by other code.

#include <QString>
#include <QStringView>

#include <cstdint>

namespace quarlend::core::detail {

// While an instance lives, every pattern application runs with these PCRE2 limits instead of PCRE2's
// defaults (0 keeps the default for that limit). Not meant for concurrent instances.
class ScrubberLimitsForTesting {
public:
    ScrubberLimitsForTesting(std::uint32_t matchLimit, std::uint32_t depthLimit);
    ~ScrubberLimitsForTesting();
    ScrubberLimitsForTesting(const ScrubberLimitsForTesting&) = delete;
    ScrubberLimitsForTesting& operator=(const ScrubberLimitsForTesting&) = delete;

private:
    std::uint32_t previousMatchLimit_;
    std::uint32_t previousDepthLimit_;
};

// How many pattern compilations this process has done so far (at most one per pattern, eleven in all).
int scrubberCompileCount();

// The pattern text handed to PCRE2 for a pattern text in the scrubber's dialect: \s, \w and \b (and their
// negations outside classes) written out with .NET's meaning, since PCRE2 10.42's own
// Unicode \w leaves out combining marks and takes in every number, and its \s takes in U+180E.
QString toPcre2Dialect(QStringView pattern);

} // namespace quarlend::core::detail
