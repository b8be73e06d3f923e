// Reading one news-radar source over HTTP(S) behind the public-address guard: only hosts of the
// radar's own list, every hop checked before it is requested, the connected peer checked before
// any byte of the body, redirects only within the list, bounded hops, time and size.
// Stateless and safe on any thread: every fetch has its own client context.
#pragma once

#include <optional>
#include <string>

#include "compliance/radar.h"

namespace pellora {

// The decoded text and Content-Type of a source address, or nullopt for any failure (host not
// allowed, guard refusal, refused peer, redirect out of the list, a loop or a sixth redirect,
// a status other than 200, an empty body, any transport or decoding failure).
std::optional<RadarPage> _radar_get(const std::string& url);

// _radar_get as the scan takes it.
RadarFetch radar_fetcher();

}  // namespace pellora
