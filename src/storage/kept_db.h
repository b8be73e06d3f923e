// Connections kept open between uses (a cache's reader, a thread's connection for the scheduler's
// checks). Each registers a way to close it; the end of the program closes them all, since SQLite
// takes a file out of write-ahead-log mode only when no other connection has it open. A closed
// one is opened again by its owner at its next use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "storage/db.h"

namespace pellora {

// Holds one registration for its lifetime. `close` runs under the registry's lock and takes the
// owner's own lock; it must not create or destroy a registration itself.
class KeptRegistration {
 public:
  explicit KeptRegistration(std::function<void()> close);
  ~KeptRegistration();
  KeptRegistration(const KeptRegistration&) = delete;
  KeptRegistration& operator=(const KeptRegistration&) = delete;

 private:
  long long id_;
};

// Closes every kept connection there is now; returns how many it closed.
int close_kept_connections();

// One connection to the live file (locations().DB_PATH), kept per thread, under a lock of its own
// so that close_kept_connections can close it between two uses. Opened again when the path or
// the file behind it changed.
class KeptConnection {
 public:
  KeptConnection();
  ~KeptConnection();
  // The connection, opened if needed, with its lock held for the guard's lifetime.
  struct Guard {
    std::unique_lock<std::recursive_mutex> lock;
    Db& db;
  };
  Guard use();

 private:
  struct State;
  std::unique_ptr<State> s_;
  KeptRegistration reg_;
};

// The live file's own kept connection, opened by the start-up's checks and kept to the end.
KeptConnection& live_file_connection();

}  // namespace pellora
