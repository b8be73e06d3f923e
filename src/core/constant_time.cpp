#include "core/constant_time.h"

namespace pellora {

bool equal_constant_time(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // Every byte is looked at whatever the earlier ones held; the volatile keeps the compiler
  // from ending the loop at the first difference.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i)
    diff = static_cast<unsigned char>(
        diff | (static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i])));
  return diff == 0;
}

}  // namespace pellora
