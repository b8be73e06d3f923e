// Fuzz target: request bodies as the routes read them. One input is a request body. Reading it
// must give a value that can be written back out, or a refusal with status 400, never a crash
// (however deep the nesting); and the fast reader of flat bodies must give exactly the general
// parser's value or leave the body to it, and must not leave it a flat object it could have read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/http.h"
#include "core/json_flat.h"

namespace pellora::fuzz {

inline std::string json_one(const uint8_t* data, size_t size) {
  using nlohmann::json;
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    Request req;
    req.body = text;
    for (bool lenient : {false, true}) {
      try {
        json body = lenient ? json_body_lenient(req) : json_body(req);
        // What handlers do with members: their text, which writes nested values out.
        for (const auto& [key, value] : body.items()) (void)json_text(value);
      } catch (const HttpError& e) {
        if (e.reply.status != 400)
          return "a body was refused with status " + std::to_string(e.reply.status);
      }
    }
  }
  // Nesting the routes refuse never reaches the comparison below (whose dump recurses).
  if (!json_depth_within(text)) return "";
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
