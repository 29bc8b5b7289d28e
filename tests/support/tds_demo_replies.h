// The replies that the tds-test-server program serves, and the result set with a column of every type.
#pragma once

#include "support/tds_reply.h"

namespace quarlend::testing {

class TdsTestServer;

// One row of every type the server can send, then a row of NULLs in NBCROW form.
Reply everyTypeReply();

// "SELECT id, name FROM people", "SELECT 1/0", "SELECT * FROM every_type", "PRINT 'hello'",
// "WAITFOR DELAY '00:00:05'", "UPDATE people SET name = name", "SELECT TOP (n) * FROM generated" (int, nvarchar,
// float) and "SELECT TOP (n) * FROM mixed" (eleven columns of mixed types, NULLs among them), each of the last two
// also inside "SET FMTONLY ON ... SET FMTONLY OFF", as freebcp's queryout asks.
void addDemoReplies(TdsTestServer& server);

}  // namespace quarlend::testing
