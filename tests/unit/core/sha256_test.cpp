// SHA-256 against published test vectors, in one call and fed in uneven pieces.
#include "core/sha256.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  };
  // The lengths exercise the padding, which needs at least 9 bytes: 56 bytes leave only 8 in the
  // block and spill into a second, while 1000000 bytes are exactly 15625 blocks, so the padding
  // takes a block of its own.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.size() << " bytes";
    // Fed in pieces that straddle the 64-byte blocks.
    for (size_t step : {1u, 7u, 63u, 64u, 65u, 1000u}) {
      Sha256 s;
      // substr shortens the last piece at the end of the input. Empty input never enters the loop,
      // so finish_hex is also checked with no update before it.
      for (size_t i = 0; i < c.input.size(); i += step)
        s.update(std::string_view(c.input).substr(i, step));
      EXPECT_EQ(s.finish_hex(), c.hex) << c.input.size() << " bytes in pieces of " << step;
    }
  }
}

}  // namespace
}  // namespace pellora
