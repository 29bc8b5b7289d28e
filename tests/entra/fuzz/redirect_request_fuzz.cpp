// libFuzzer target: how the loopback listener reads the browser's request (its request line, the path and
// the query's form text) over any bytes.
//
// Input: the head of one request as the listener hands it over, everything before the blank line.

#include "entra/loopback_redirect_listener.h"

#include <cstddef>
#include <cstdint>

using namespace quarlend::entra::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString expectedState = QStringLiteral("expected-state");
    const QByteArray head(reinterpret_cast<const char*>(data), qsizetype(size));
    const RedirectRequest request = readRedirectRequest(head, expectedState);
    // Whatever the bytes, only a request that carries the sign-in's own state may end the wait.
    if (request.kind == RedirectRequest::Kind::Answer && request.query.value(QStringLiteral("state")) != expectedState)
        __builtin_trap();
    return 0;
}
