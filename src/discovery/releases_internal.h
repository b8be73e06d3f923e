// Test entry points of the release module: the clock, the guard of the remote manifest, the
// bucket's address and the log it writes to, each replaceable so that the caches and the remote
// exchanges can be tested against a local server without waiting.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "writing/address_guard.h"

namespace pellora {

struct OvHooks {
  const Clock* clock = nullptr;                 // null: the system clock
  std::optional<AddressGuard> guard;            // nullopt: the program's public-address guard
  std::string bucket_endpoint;                  // "": the bucket's HTTPS endpoint
  std::function<void(const std::string&)> log;  // null: the disk log
};

// Installs `hooks`, empties both caches and closes the shared connection. Only while no other
// thread uses the module.
void _ov_set_hooks(OvHooks hooks);
// Back to the program's own hooks, caches emptied, connection closed.
void _ov_reset();

// The bucket's HTTPS endpoint ("https://<bucket>.s3.us-west-2.amazonaws.com/").
extern const char* const OV_BUCKET_ENDPOINT;

}  // namespace pellora
