// Test entry points of the page reader: the fetch with its dependencies given (the guard, the
// connection's own name answers, the trusted certificates), and its pure steps.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "writing/address_guard.h"
#include "writing/page_reader.h"

namespace pellora {

// Body bytes read at most: pieces of 8192 bytes until 1 500 000 or more have been read, so the
// piece that crosses the limit is kept whole.
inline constexpr size_t kPagePieceBytes = 8192;
inline constexpr size_t kPageByteLimit = 1500000;
inline constexpr size_t kPageBytesKept =
    (kPageByteLimit + kPagePieceBytes - 1) / kPagePieceBytes * kPagePieceBytes;

struct PageFetchSetup {
  AddressGuard guard;
  // Entries "host:port:address" the HTTP client uses instead of asking for the name itself: how
  // a test makes the connection's look-up answer differently from the guard's.
  std::vector<std::string> connect_answers;
  std::string ca_file;  // empty: the system's trusted roots
  // The check of the address a connection is about to use; only a test of the check that follows
  // the connection turns it off.
  bool check_before_connect = true;
};

PageText fetch_page_text_with(const PageFetchSetup& setup, const std::string& url,
                              int timeout_seconds, size_t max_chars);

// The body as UTF-8 text under the charset rule of the Content-Type value: a named charset, else
// ISO-8859-1 for a text type and UTF-8 otherwise; undecodable bytes become U+FFFD. An error
// "nieznane kodowanie znakow" for a charset this system cannot decode.
Result<std::string> decode_page_bytes(const std::string& bytes, const std::string& content_type);

// Title, description and text of a page joined and cut to `max_chars` characters, before the
// check for too little text. One pass over the page per rule; no backtracking.
std::string page_digest(std::string html, size_t max_chars);

}  // namespace pellora
