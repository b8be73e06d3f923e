// Fuzz target: the digest of a web page. One input is a page body, read once as UTF-8 and once
// as ISO-8859-1. The digest must be valid UTF-8 of at most the asked number of characters, with
// no white space at its start and no two spaces in a row, and a shorter digest must be the
// beginning of a longer one.
#pragma once

#include <string>

#include "core/text.h"
#include "fuzz/targets/common.h"
#include "writing/page_reader_internal.h"

namespace pellora::fuzz {

inline std::string digest_one(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const char* type : {"text/html; charset=utf-8", "text/html"}) {
    Result<std::string> text = decode_page_bytes(bytes, type);
    if (!text) return "the body could not be decoded as " + std::string(type);
    if (!valid_utf8(*text)) return "decoding gave text that is not UTF-8";
    std::string full = page_digest(*text, 6000);
    std::string short_one = page_digest(*text, 50);
    if (!valid_utf8(full)) return "the digest is not UTF-8";
    if (utf8_length(full) > 6000 || utf8_length(short_one) > 50)
      return "the digest is longer than asked";
    if (full.rfind(short_one, 0) != 0) return "a shorter digest is not the start of a longer one";
    if (!full.empty() && full[0] == ' ') return "the digest starts with a space";
    if (full.find("  ") != std::string::npos) return "the digest holds two spaces in a row";
  }
  return "";
}

}  // namespace pellora::fuzz
