// Fuzz target: the fast reader of flat JSON request bodies against the general parser. One
// input is a request body. The fast reader must give exactly the general parser's value or
// leave the body to it, and must not leave it a flat object it could have read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/json_flat.h"

namespace pellora::fuzz {

inline std::string json_one(const uint8_t* data, size_t size) {
  using nlohmann::json;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<json> fast = parse_flat_object(text);
  json general = json::parse(text, nullptr, false);
  if (fast) {
    if (general.is_discarded()) return "the fast reader accepted what the general parser refuses";
    if (*fast != general || fast->dump() != general.dump())
      return "the fast reader read another value than the general parser";
    return "";
  }
  if (general.is_discarded() || !general.is_object()) return "";
  for (const auto& [key, value] : general.items())
    if (value.is_structured()) return "";
  // A flat object the fast reader gave up on: only a leading byte-order mark may cause that.
  if (text.rfind("\xef\xbb\xbf", 0) == 0) return "";
  return "the fast reader gave up on a flat object";
}

}  // namespace pellora::fuzz
