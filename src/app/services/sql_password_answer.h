#pragma once

#include <QString>

namespace quarlend::app {

// What the password dialog answers: the password exactly as typed and whether to remember it in the
// secret store.
struct SqlPasswordAnswer {
    QString password;
    bool remember = false;

    friend bool operator==(const SqlPasswordAnswer&, const SqlPasswordAnswer&) = default;

    // Names the record and the flag; never the password.
    QString toString() const;
};

} // namespace quarlend::app
