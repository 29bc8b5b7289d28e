#pragma once

#include <QString>

namespace quarlend::vellamont {

// How a script runs on a list of databases.
struct RunOptions {
    bool stopOnFirstError = false;       // after the first failed database, later ones are not started
    bool transactionPerDatabase = false; // the whole script in one transaction per database
    int timeoutSeconds = 0;              // command time-out of each batch execution; 0 (or below) is none
    int atATime = 4;                     // databases at the same time; below 1 counts as 1
    int maxRows = 1000;                  // rows kept per result set; 0 or below keeps none

    bool operator==(const RunOptions&) const = default;
    QString toString() const;
};

} // namespace quarlend::vellamont
