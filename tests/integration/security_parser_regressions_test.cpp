// The fuzzers' seeds and the inputs they once broke the program with, replayed on every test run
// through the same target code (tests/fuzz/targets/), so a fixed fault that comes back fails here
// at once. Under the sanitizer build the replay also catches the memory errors among them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/targets/autoconfig.h"
#include "fuzz/targets/csv.h"
#include "fuzz/targets/digest.h"
#include "fuzz/targets/imap.h"
#include "fuzz/targets/json.h"
#include "fuzz/targets/mime.h"
#include "fuzz/targets/routes.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

using Target = std::string (*)(const uint8_t*, size_t);

// Every seed of the target's fuzzer and every saved finding, through the same target code. A
// target with nothing to replay fails: a missing folder must not pass as a clean run.
void replay(const std::string& name, Target target) {
  const fs::path dirs[] = {fs::path(PELLORA_FUZZ_SEEDS) / name,
                           fs::path(PELLORA_FIXTURES) / "fuzz" / name};
  size_t replayed = 0;
  for (const fs::path& dir : dirs) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream f(entry.path(), std::ios::binary);
      std::ostringstream ss;
      ss << f.rdbuf();
      const std::string input = ss.str();
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(input.data()), input.size()), "");
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u) << "no seeds and no saved findings for " << name;
}

TEST(ParserRegressions, CsvImport) { replay("csv", fuzz::csv_one); }
TEST(ParserRegressions, JsonBodiesThroughTheRoutes) { replay("routes", fuzz::routes_one); }
TEST(ParserRegressions, IncomingMail) { replay("mime", fuzz::mime_one); }
TEST(ParserRegressions, AutoconfigurationDocuments) { replay("autoconfig", fuzz::autoconfig_one); }
TEST(ParserRegressions, ImapResponses) { replay("imap", fuzz::imap_one); }
TEST(ParserRegressions, FlatJsonBodies) { replay("json", fuzz::json_one); }
TEST(ParserRegressions, WebPageDigest) { replay("digest", fuzz::digest_one); }

}  // namespace
}  // namespace pellora
