// REFUSED_ADDRESS_BLOCKS: the IPv4 and IPv6 blocks that are not on the public internet (the IANA
// special-purpose address registries): private use, loopback, link-local and reserved
// ranges, documentation and benchmarking networks, multicast and the unspecified address;
// also the former IPv6 site-local block, which some private networks still use.
#include "writing/address_guard.h"

namespace pellora {

const std::vector<AddressBlock>& REFUSED_ADDRESS_BLOCKS() {
  static const std::vector<AddressBlock> kBlocks = {
      // IPv4
      {"0.0.0.0", 8},
      {"10.0.0.0", 8},
      {"127.0.0.0", 8},
      {"169.254.0.0", 16},
      {"172.16.0.0", 12},
      {"192.0.0.0", 29},
      {"192.0.0.170", 31},
      {"192.0.2.0", 24},
      {"192.168.0.0", 16},
      {"198.18.0.0", 15},
      {"198.51.100.0", 24},
      {"203.0.113.0", 24},
      {"224.0.0.0", 4},
      {"240.0.0.0", 4},
      {"255.255.255.255", 32},
      // IPv6 (::/8 holds ::, ::1 and the IPv4-mapped ::ffff:0:0/96)
      {"::", 8},
      {"100::", 8},
      {"200::", 7},
      {"400::", 6},
      {"800::", 5},
      {"1000::", 4},
      {"2001::", 23},
      {"2001:db8::", 32},
      {"4000::", 3},
      {"6000::", 3},
      {"8000::", 3},
      {"a000::", 3},
      {"c000::", 3},
      {"e000::", 4},
      {"f000::", 5},
      {"f800::", 6},
      {"fc00::", 7},
      {"fe00::", 9},
      {"fe80::", 10},
      {"fec0::", 10},  // the former site-local block, still met inside private networks
      {"ff00::", 8},
  };
  return kBlocks;
}

}  // namespace pellora
