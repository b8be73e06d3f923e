// Writes the test release of harness/place_data.h into a folder, for the browser tests that
// read it through the program's local-copy setting. Prints the release folder on success.
// Usage: pellora_place_fixture <folder>
#include <cstdio>

#include "harness/place_data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  auto written = pellora::test::write_place_release(argv[1]);
  if (!written.ok()) {
    std::fprintf(stderr, "place fixture: %s\n", written.status().message().c_str());
    return 1;
  }
  std::printf("%s\n", written.value().c_str());
  return 0;
}
