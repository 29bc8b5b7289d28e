#pragma once

#include "../common/run_task.h"

namespace quarlend::core::testing {

using quarlend::testing::runTask;

} // namespace quarlend::core::testing
