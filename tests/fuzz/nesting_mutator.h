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
  // Where the nesting opens and closes inside the body.
  size_t open_at = body.empty() ? 0 : rng() % (body.size() + 1);
  size_t close_at = open_at + (body.size() == open_at ? 0 : rng() % (body.size() - open_at + 1));
  const bool objects = rng() % 3 == 0;
  const std::string open = objects ? "{\"a\":" : "[";
  const std::string close = objects ? "}" : "]";
  size_t room = max_size > size ? (max_size - size) / (open.size() + close.size()) : 0;
  if (room == 0) return LLVMFuzzerMutate(data, size, max_size);
  // Depths spread over orders of magnitude: 70, 700, 7000, ... up to what fits.
  static const size_t kDepths[] = {70, 700, 7000, 30000, 100000};
  size_t depth = kDepths[rng() % (sizeof kDepths / sizeof kDepths[0])];
  if (depth > room) depth = room;
  std::string out = body.substr(0, open_at);
  for (size_t i = 0; i < depth; ++i) out += open;
  out += body.substr(open_at, close_at - open_at);
  if (objects && close_at == open_at) out += "1";  // a member needs a value
  for (size_t i = 0; i < depth; ++i) out += close;
  out += body.substr(close_at);
  std::memcpy(data + keep, out.data(), out.size());
  return keep + out.size();
}

}  // namespace pellora::fuzz
