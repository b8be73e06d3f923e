// Test entry points of the radar's fetching: the fetch with its allowed hosts, guard, the
// connection's own name answers and its time limit given.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "writing/address_guard.h"
#include "writing/radar_fetch.h"

namespace pellora {

// Body bytes read at most: pieces of 8192 bytes until 4 000 000 or more have been read, so the
// piece that crosses the limit is kept whole.
inline constexpr size_t kRadarBytesKept =
    (RADAR_BODY_LIMIT + RADAR_PIECE_BYTES - 1) / RADAR_PIECE_BYTES * RADAR_PIECE_BYTES;

struct RadarFetchSetup {
  const std::set<std::string>* allowed = &RADAR_ALLOW_HOSTS();
  AddressGuard guard;
  // Entries "host:port:address" the HTTP client uses instead of asking for the name itself.
  std::vector<std::string> connect_answers;
  std::string ca_file;  // empty: the system's trusted roots
  int timeout_seconds = RADAR_TIMEOUT_SECONDS;
};

std::optional<RadarPage> radar_get_with(const RadarFetchSetup& setup, const std::string& url);

}  // namespace pellora
