// The append-only disk log "pellora.log" with one older generation ("pellora.log.1").
// Thread-safe: rotation and append happen as one step under _log_lock. Never throws.
#pragma once

#include <mutex>
#include <string>

namespace pellora {

extern std::mutex _log_lock;

// Appends "YYYY-MM-DD HH:MM:SS  msg" (local time) to LOG_PATH. Failures are swallowed:
// the log must never stop the program.
void log_to_disk(const std::string& msg);

// The same for an explicit file and size limit: a file strictly larger than max_bytes is moved
// to path + ".1" (replacing it) before the line is appended.
void log_to_file(const std::string& path, const std::string& msg, long long max_bytes);

// "YYYY-MM-DD HH:MM:SS" of the current local time.
std::string local_timestamp();

}  // namespace pellora
