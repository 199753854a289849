/*
 * Checks how the database key is created, found again or refused, and how keyring entries and a
 * data folder under the old name are taken over. A keyring held in memory takes the place of the
 * system's, and the folders are temporary, so each test starts with nothing stored. The tests call
 * the start-up steps one by one and then look at what is left in the keyring and on disk.
 */
#include "db/database.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace larkpost::db {
namespace {
namespace fs = std::filesystem;
using larkpost::platform::KeyringFailure;
using larkpost::platform::MemoryKeyring;
using larkpost::testing::read_file;
using larkpost::testing::TempDir;

// Anything but a stored text gives an empty result, so this does not tell a missing entry from a
// failed read.
std::optional<std::string> stored(MemoryKeyring& k, const char* service, const std::string& entry) {
  auto r = k.read(service, entry);
  if (auto* v = std::get_if<std::string>(&r)) return *v;
  return std::nullopt;
}

TEST(DatabaseKey, FirstStartCreatesAHexKeyInTheKeyring) {
  TempDir dir;
  MemoryKeyring keyring;
  auto key = load_or_create_database_key(keyring, dir / "larkpost.db").value();
  // regex_match must cover the whole text, so this demands exactly 64 lower-case hex digits, a
  // form that open_database accepts.
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(stored(keyring, "Larkpost", "database-key"), key);
  EXPECT_EQ(load_or_create_database_key(keyring, dir / "larkpost.db").value(), key);
}

TEST(DatabaseKey, MissingKeyForAnEncryptedOrUnreadableFileStops) {
  TempDir dir;
  MemoryKeyring keyring;
  const auto path = dir / "larkpost.db";
  // An empty file, one shorter than a header and one of full length without the plain header: each
  // counts as an existing database whose key is lost.
  for (const std::string& content : {std::string(), std::string("0123456789"), std::string(4096, 'x')}) {
    std::ofstream(path, std::ios::trunc) << content;
    auto refused = load_or_create_database_key(keyring, path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "The key for the mail database is missing from the system keyring. To start again with an empty app, "
              "delete " +
                  path.string() + ".");
  }
  // A refusal must store nothing, or the next start would take the new key for the right one.
  EXPECT_EQ(stored(keyring, "Larkpost", "database-key"), std::nullopt);
}

TEST(DatabaseKey, UnusableKeyringIsNeverTakenForAMissingKey) {
  TempDir dir;
  MemoryKeyring keyring;
  std::ofstream(dir / "larkpost.db") << std::string(100, 'x');
  keyring.fail_with("Cannot autolaunch D-Bus without X11 $DISPLAY");
  auto refused = load_or_create_database_key(keyring, dir / "larkpost.db");
  ASSERT_FALSE(refused.ok());
  // The message passes on the keyring's own reason and does not advise deleting the file, because
  // the key may still exist.
  EXPECT_EQ(refused.error(),
            "Larkpost could not use the system keyring, which holds the key of its mail database: Cannot autolaunch "
            "D-Bus without X11 $DISPLAY");
}

TEST(DatabaseKey, KeyIsNeverWrittenOutsideTheKeyring) {
  TempDir dir;
  MemoryKeyring keyring;
  const auto path = dir / "larkpost.db";
  auto key = load_or_create_database_key(keyring, path).value();
  { auto conn = open_database(path, key).value(); }
  // Covers each file left in the folder after a full opening and closing, searching for the key as
  // hex text.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(read_file(entry.path()).find(key), std::string::npos) << entry.path();
}

TEST(KeyringEntryMove, TakesTheOldServiceValueOnlyWhenTheNewOneIsMissing) {
  MemoryKeyring keyring;
  // write returns something that tests true on failure, so false here means the value was stored.
  ASSERT_FALSE(keyring.write("Tidewell", "database-key", "old"));
  migrate_keyring_entry(keyring, "database-key");
  EXPECT_EQ(stored(keyring, "Larkpost", "database-key"), "old");
  EXPECT_EQ(stored(keyring, "Tidewell", "database-key"), std::nullopt);

  ASSERT_FALSE(keyring.write("Tidewell", "a@b.c", "old-password"));
  ASSERT_FALSE(keyring.write("Larkpost", "a@b.c", "new-password"));
  migrate_keyring_entry(keyring, "a@b.c");
  // With both entries present, neither is changed: the new one wins and the old one stays.
  EXPECT_EQ(stored(keyring, "Larkpost", "a@b.c"), "new-password");
  EXPECT_EQ(stored(keyring, "Tidewell", "a@b.c"), "old-password");
}

TEST(OldDataFolder, MovesInOnceWithItsDatabaseRenamed) {
  TempDir parent;
  const auto data = parent / "org.larkpost.app";
  const auto old = parent / "org.tidewell.app";
  fs::create_directories(data);
  fs::create_directories(old);
  // The new folder exists but holds no larkpost.db, so it does not count as in use and gives way
  // to the old one, stray file included.
  std::ofstream(data / "stray.txt") << "x";
  std::ofstream(old / "tidewell.db") << "main";
  std::ofstream(old / "tidewell.db-wal") << "wal";

  migrate_old_data_dir(data);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(data / "stray.txt"));
  EXPECT_EQ(read_file(data / "larkpost.db"), "main");
  // SQLite finds the log by the database's name plus "-wal", so it must be renamed along with the
  // database, or the commits in it would be lost.
  EXPECT_EQ(read_file(data / "larkpost.db-wal"), "wal");
  EXPECT_FALSE(fs::exists(data / "larkpost.db-shm"));

  // Once larkpost.db exists, an old folder that reappears is left alone.
  fs::create_directories(old);
  std::ofstream(old / "tidewell.db") << "other";
  migrate_old_data_dir(data);
  EXPECT_EQ(read_file(data / "larkpost.db"), "main");
  EXPECT_TRUE(fs::exists(old / "tidewell.db"));
}

}  // namespace
}  // namespace larkpost::db
