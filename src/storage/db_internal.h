// Test-only entry points of storage/db: tests that make another connection hold the database
// shorten the busy wait so that they need not wait the real 30 seconds; tests of the paths that
// run for every message count the connections they open.
#pragma once

namespace pellora {

// Sets the busy wait of connections opened from now on (and of the waits that follow it).
void _set_db_busy_timeout_ms(int ms);

// Connections opened by this process so far: a new one parses the whole schema at its first
// statement, so the paths that run for every message keep theirs instead.
long long _db_connections_opened();

}  // namespace pellora
