#pragma once

#include "platform/number_text.h"

namespace quarlend::vellamont {

using platform::cultureCount;
using platform::invariantCount;

} // namespace quarlend::vellamont
