// A structure-aware mutation for the targets whose input is a JSON body: besides libFuzzer's own
// byte mutations, some inputs get a span wrapped in hundreds or thousands of nested arrays or
// objects. Byte mutations alone add one bracket at a time and almost never reach the depth at
// which recursive parsing or writing of JSON runs out of stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace pellora::fuzz {

// Mutates data[0..size) in place within max_size; bytes before `keep` (a target's own header
// bytes) stay as they are. Returns the new size.
inline size_t mutate_with_nesting(uint8_t* data, size_t size, size_t max_size, unsigned seed,
                                  size_t keep) {
  std::minstd_rand rng(seed);
  if (size < keep || rng() % 4 != 0) return LLVMFuzzerMutate(data, size, max_size);
  const std::string body(reinterpret_cast<const char*>(data) + keep, size - keep);
  const bool objects = rng() % 3 == 0;
  const std::string open = objects ? "{\"a\":" : "[";
  const std::string close = objects ? "}" : "]";
  // Room for the nesting and for the few bytes a new member needs.
  const size_t spare = 8;
  size_t room =
      max_size > size + spare ? (max_size - size - spare) / (open.size() + close.size()) : 0;
  if (room == 0) return LLVMFuzzerMutate(data, size, max_size);
  // Depths spread over orders of magnitude: 70, 700, 7000, ... up to what fits.
  static const size_t kDepths[] = {70, 700, 7000, 30000, 100000};
  size_t depth = kDepths[rng() % (sizeof kDepths / sizeof kDepths[0])];
  if (depth > room) depth = room;
  auto nest = [&](const std::string& inner) {
    std::string out;
    out.reserve(depth * (open.size() + close.size()) + inner.size());
    for (size_t i = 0; i < depth; ++i) out += open;
    out += inner.empty() && objects ? "1" : inner;  // a member needs a value
    for (size_t i = 0; i < depth; ++i) out += close;
    return out;
  };
  std::string out;
  size_t colon = body.find(':', body.empty() ? 0 : rng() % body.size());
  switch (rng() % 3) {
    case 0: {
      // A new first member holding the nesting: still a valid object when the body was one.
      size_t brace = body.find('{');
      if (brace == std::string::npos) brace = 0;
      size_t next = body.find_first_not_of(" \t\r\n", brace + 1);
      bool empty_object = next != std::string::npos && body[next] == '}';
      out = body.substr(0, brace + 1) + "\"z\":" + nest("") + (empty_object ? "" : ",") +
            body.substr(brace + 1);
      break;
    }
    case 1:
      // A member's value (up to the next comma or brace) wrapped: valid for flat objects.
      if (colon != std::string::npos) {
        size_t end = body.find_first_of(",}", colon + 1);
        if (end == std::string::npos) end = body.size();
        out = body.substr(0, colon + 1) + nest(body.substr(colon + 1, end - colon - 1)) +
              body.substr(end);
        break;
      }
      [[fallthrough]];
    default: {
      // Any span: for inputs the parser may refuse, so that the refusal path gets depth too.
      size_t open_at = body.empty() ? 0 : rng() % (body.size() + 1);
      size_t close_at =
          open_at + (body.size() == open_at ? 0 : rng() % (body.size() - open_at + 1));
      out = body.substr(0, open_at) + nest(body.substr(open_at, close_at - open_at)) +
            body.substr(close_at);
    }
  }
  if (keep + out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data + keep, out.data(), out.size());
  return keep + out.size();
}

}  // namespace pellora::fuzz
