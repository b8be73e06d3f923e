// Test entry points of the address guard: a guard that asks a given resolver, and one that lets
// a single (loopback) address count as public so that a local server can stand in for a site.
#pragma once

#include <string>

#include "writing/address_guard.h"

namespace pellora {

struct AddressGuardInternal {
  // `resolver` must outlive the guard. `exempt_ip` (may be empty) counts as public.
  static AddressGuard make(const Resolver& resolver, std::string exempt_ip) {
    AddressGuard g;
    g.resolver_ = &resolver;
    g.exempt_ = std::move(exempt_ip);
    return g;
  }
};

}  // namespace pellora
