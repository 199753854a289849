// Runs against a real Secret Service (gnome-keyring) started by with_keyring.sh.
#include "db/database.h"
#include "platform/keyring.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace larkpost::platform {
namespace {

// Exercises the keyring against a live service whose entries outlast a single test, so one test
// uses an entry name unique to this process and the other clears the shared database key before
// and after.
TEST(SecretServiceKeyring, StoresReplacesReadsAndRemovesEntries) {
  auto keyring = make_secret_service_keyring();
  const std::string entry = "user-" + std::to_string(::getpid()) + "@example.org";

  auto missing = keyring->read("Larkpost", entry);
  ASSERT_TRUE(std::holds_alternative<KeyringFailure>(missing));
  EXPECT_TRUE(std::get<KeyringFailure>(missing).missing);
  EXPECT_EQ(std::get<KeyringFailure>(missing).text, "No matching entry found in secure storage");

  // write and remove give back a value only on failure, so false means success here. The second
  // write must replace the first value and keep its accent and tab intact.
  ASSERT_FALSE(keyring->write("Larkpost", entry, "first"));
  ASSERT_FALSE(keyring->write("Larkpost", entry, "sécond\tvalue"));
  EXPECT_EQ(std::get<std::string>(keyring->read("Larkpost", entry)), "sécond\tvalue");
  // Services are kept apart: the same entry name under another service is another entry.
  EXPECT_TRUE(std::holds_alternative<KeyringFailure>(keyring->read("Tidewell", entry)));

  EXPECT_FALSE(keyring->remove("Larkpost", entry));
  auto again = keyring->remove("Larkpost", entry);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->missing);
}

TEST(SecretServiceKeyring, DatabaseKeyLivesOnlyInTheKeyring) {
  testing::TempDir dir;
  auto keyring = make_secret_service_keyring();
  (void)keyring->remove("Larkpost", "database-key");
  // The entry was removed just above, so the keyring holds no key to load and a new one has to be
  // stored there.
  auto key = db::load_or_create_database_key(*keyring, dir / "larkpost.db").value();
  EXPECT_EQ(std::get<std::string>(keyring->read("Larkpost", "database-key")), key);
  EXPECT_FALSE(keyring->remove("Larkpost", "database-key"));
}

}  // namespace
}  // namespace larkpost::platform
