#pragma once

#include <QString>

namespace quarlend::core {

// Tells the diagnostics log the name and version the tool is built as (CMake's project name and version),
// for its header and file names. main() calls it first, before anything can write to the log.
void identifyApplication();

// The version the tool is built as (major.minor.patch), for Qt's application version.
QString applicationVersion();

} // namespace quarlend::core
