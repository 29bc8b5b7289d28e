#pragma once

namespace quarlend::core {

// Tells the diagnostics log the name and version the tool is built as (CMake's project name and version),
// for its header and file names. main() calls it first, before anything can write to the log.
void identifyApplication();

} // namespace quarlend::core
