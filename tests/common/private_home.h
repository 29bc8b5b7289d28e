#pragma once
// Every test program runs with a home folder of its own, fresh and empty, that holds its XDG folders too: nothing
// a test or the code under test writes (settings, data, caches, the file dialog's history in QtProject.conf)
// reaches the home of whoever runs the tests, and a test can look for anything written to disk. Each program's
// main() takes one before Qt starts and keeps it until it ends.

#include <QTemporaryDir>

#include <optional>

namespace quarlend::testing {

// Makes the home folder and points HOME and the XDG folders to it; false when it could not be made. A program that
// one of its tests runs again as a child makes none: it keeps the folders the test gave it.
bool usePrivateHome(std::optional<QTemporaryDir>& home);

} // namespace quarlend::testing
