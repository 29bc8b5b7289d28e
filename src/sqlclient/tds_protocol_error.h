#pragma once

#include "platform/errors.h"

namespace quarlend::sqlclient {

// The server sent bytes that are not a valid TDS reply (or a reply this client cannot follow).
// The message names what was wrong, never the bytes themselves: they may hold row values.
class TdsProtocolError : public platform::Error {
public:
    using platform::Error::Error;
};

// Throws TdsProtocolError with "The server's reply is not valid TDS: " + detail + ".".
[[noreturn]] void throwProtocolError(const char* detail);

} // namespace quarlend::sqlclient
