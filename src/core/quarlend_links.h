#pragma once

#include <QString>

namespace quarlend::core {

// Links of the Quarlend tool family.
class QuarlendLinks {
public:
    QuarlendLinks() = delete;

    // The support desk's address, a build setting (CMake cache variable QUARLEND_SUPPORT_MAIL).
    static QString supportAddress();

    // "mailto:" + the support address, with "?subject=" and the trimmed, percent-encoded subject (RFC 3986
    // unreserved characters kept, everything else as upper-case %XX of its UTF-8 bytes) unless the subject
    // is null, empty or only white space. Never fails.
    static QString supportMail(const QString& subject = QString());

    // The maker's web site and the text shown for it, build settings (CMake cache variables QUARLEND_WEBSITE
    // and QUARLEND_WEBSITE_TEXT).
    static QString website();
    static QString websiteText();
};

} // namespace quarlend::core
