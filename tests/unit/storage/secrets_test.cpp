#include "storage/secrets.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>

#include "core/paths.h"
#include "harness/temp_dir.h"
#include "harness/test_env.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace pellora {
namespace {

using test::TempDir;

// The stored form this platform writes, and the other platform's form, which it cannot read.
#ifdef _WIN32
const std::string kOwnPrefix = ENC_PREFIX;
const std::string kForeignPrefix = LOCAL_PREFIX;
#else
const std::string kOwnPrefix = LOCAL_PREFIX;
const std::string kForeignPrefix = ENC_PREFIX;
#endif

// Each test gets its own user key folder, so "another user" is just another folder.
class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override { as_user("alice"); }
  void as_user(const std::string& name) { pellora::test::set_env("XDG_CONFIG_HOME", dir_.file(name)); }
  TempDir dir_;
};

TEST_F(SecretsTest, RoundTripKeepsEveryByteAndHidesTheSecret) {
  for (const std::string& secret :
       {std::string("x"), std::string("hasło-Żółć-ключ-鍵"), std::string(3000, 'k'),
        std::string("with\nnewline and 'quotes' \"double\"")}) {
    std::string stored = encrypt_secret(secret);
    EXPECT_TRUE(is_encrypted(stored));
    EXPECT_EQ(stored.rfind(kOwnPrefix, 0), 0u);
    if (secret.size() > 4) {
      EXPECT_EQ(stored.find(secret), std::string::npos);
    }
    EXPECT_EQ(decrypt_secret(stored), secret);
  }
  // A fresh nonce every time: equal secrets never give equal stored forms.
  EXPECT_NE(encrypt_secret("same"), encrypt_secret("same"));
}

TEST_F(SecretsTest, StoredFormsAreReadAsTheirKindPrescribes) {
  struct Case {
    std::string stored;
    bool encrypted;
    std::string clear;
  };
  const Case cases[] = {
      {"", false, ""},
      {"legacy-password", false, "legacy-password"},
      {"dpapi-like-but-not:v1:x", false, "dpapi-like-but-not:v1:x"},
      {"plain:v1:emHFvMOzxYLEhw==", true, "zażółć"},
      {"plain:v1:", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_encrypted(c.stored), c.encrypted) << c.stored;
    EXPECT_EQ(decrypt_secret(c.stored), c.clear) << c.stored;
  }
  EXPECT_EQ(encrypt_secret(""), "");
}

TEST_F(SecretsTest, DamagedOrForeignValuesFailInsteadOfReturningGarbage) {
  std::string good = encrypt_secret("secret");
  std::string tampered = good;
  size_t pos = kOwnPrefix.size() + 20;  // inside the cipher text
  tampered[pos] = tampered[pos] == 'A' ? 'B' : 'A';
  for (const std::string& bad :
       {std::string("plain:v1:not base64!"), std::string("plain:v1:/w=="),  // not UTF-8
        kOwnPrefix + "AAAA", tampered,
        kForeignPrefix + "AQIDBA=="}) {  // the other platform's form
    EXPECT_THROW(decrypt_secret(bad), SecretError) << bad;
  }
}

// The Linux key lives in a per-user file; on Windows the user binding is the system's own and Wine
// does not imitate it, so these cases are proven on Linux only.
#ifndef _WIN32
TEST_F(SecretsTest, AnotherUsersValueCannotBeRead) {
  std::string stored = encrypt_secret("alice-only");
  as_user("bob");
  EXPECT_THROW(decrypt_secret(stored), SecretError);
  as_user("alice");
  EXPECT_EQ(decrypt_secret(stored), "alice-only");
}

TEST_F(SecretsTest, KeyFileIsReadableOnlyByItsOwner) {
  encrypt_secret("x");
  struct stat st;
  ASSERT_EQ(stat(dir_.file("alice/pellora/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(SecretsTest, SettingProtectedByAnotherUserReadsAsEmptyAndTheRestStillLoads) {
  test::use_locations_in(dir_);
  init_db();
  as_user("bob");
  save_settings({{"api_key", "bob-key"}, {"from_name", "Bob"}});
  as_user("alice");
  invalidate_settings();
  Settings s = get_settings();
  EXPECT_EQ(s["api_key"], "");
  EXPECT_EQ(s["from_name"], "Bob");
}
#endif

}  // namespace
}  // namespace pellora
