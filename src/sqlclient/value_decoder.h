#pragma once

#include "sqlclient/collation.h"
#include "sqlclient/sql_value.h"
#include "sqlclient/type_info.h"

namespace quarlend::sqlclient {

// Turns the bytes of one non-NULL value (what follows its length prefix, all in memory) into a
// SqlValue. `chars` decodes the column's non-Unicode text; `decoders` serves the collations that
// sql_variant values carry. Values that are well framed but cannot be represented (a date past
// 9999-12-31, a time of 24 hours or more, an offset beyond 14 hours) become their raw bytes.
// A length that does not fit the type throws TdsProtocolError.
void decodeValue(const TypeInfo& type, const CharDecoder* chars, CharDecoders& decoders, const char* data,
                 qsizetype size, SqlValue& out);

} // namespace quarlend::sqlclient
