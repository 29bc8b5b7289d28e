// The replies that the tds-test-server program serves, and the result set with a column of every type.
#pragma once

#include "support/tds_reply.h"

namespace quarlend::testing {

class TdsTestServer;

// One row of every type the server can send, then a row of NULLs in NBCROW form.
Reply everyTypeReply();

// "SELECT id, name FROM people", "SELECT 1/0", "SELECT * FROM every_type", "PRINT 'hello'",
// "WAITFOR DELAY '00:00:05'", "UPDATE people SET name = name" and "SELECT TOP (n) * FROM generated".
void addDemoReplies(TdsTestServer& server);

}  // namespace quarlend::testing
