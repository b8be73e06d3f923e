// A library that cannot be opened is reported with its name and a reason the user can act on,
// the system's or ours, on both platforms.
#include "core/shared_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/paths.h"
#include "core/utf8_path.h"
#include "harness/temp_dir.h"

namespace pellora {
namespace {

TEST(SharedLibraryTest, AFailedOpenNamesEveryLibraryAndWhyItFailed) {
  test::TempDir dir;
  // A file that exists but is no library (longer than any library header, so that the header
  // itself is what is found wrong).
  const std::string not_a_library = dir.file("not-a-library.dll");
  std::FILE* f = open_file_utf8(not_a_library, "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 20; ++i) std::fputs("plain text, not a library. ", f);
  std::fclose(f);

  struct Case {
    std::string name;
    std::string reason;  // a part of the text that says why
  };
  const Case cases[] = {
#ifdef _WIN32
      {"pellora-no-such-library.dll", "error 126: the file, or a library it needs, is missing"},
      {not_a_library, "error 193: the file is not a library for 64-bit Windows"},
#else
      {"libpellora-no-such-library.so", "No such file or directory"},
      {not_a_library, "invalid ELF header"},
#endif
  };
  for (const Case& c : cases) {
    SharedLibrary lib = open_shared_library({c.name});
    EXPECT_EQ(lib.handle, nullptr) << c.name;
    EXPECT_NE(lib.error.find(c.name), std::string::npos) << lib.error;
    EXPECT_NE(lib.error.find(c.reason), std::string::npos) << lib.error;
  }
  // Several names: each one's reason, in order, and the first that opens ends the search.
  SharedLibrary none = open_shared_library({cases[0].name, cases[1].name});
  EXPECT_EQ(none.handle, nullptr);
  size_t first = none.error.find(cases[0].name), second = none.error.find(cases[1].name);
  ASSERT_NE(first, std::string::npos) << none.error;
  ASSERT_NE(second, std::string::npos) << none.error;
  EXPECT_LT(first, second);
}

}  // namespace
}  // namespace pellora
