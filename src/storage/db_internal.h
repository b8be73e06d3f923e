// Test-only entry points of storage/db: tests that make another connection hold the database
// shorten the busy wait so that they need not wait the real 30 seconds.
#pragma once

namespace pellora {

// Sets the busy wait of connections opened from now on (and of the waits that follow it).
void _set_db_busy_timeout_ms(int ms);

}  // namespace pellora
