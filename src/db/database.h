#pragma once
// The database file, its key in the system keyring, the one-time encryption of a plain database
// and the opening of the encrypted one.
#include "db/connection.h"
#include "db/schema.h"
#include "platform/keyring.h"

#include <filesystem>
#include <string>

namespace larkpost::db {

inline constexpr const char* kKeyringService = "Larkpost";
inline constexpr const char* kOldKeyringService = "Tidewell";
inline constexpr const char* kDatabaseKeyEntry = "database-key";
inline constexpr const char* kDatabaseFile = "larkpost.db";

// Moves an earlier product's data folder into place once; every failure is ignored.
void migrate_old_data_dir(const std::filesystem::path& data_dir);

// Moves one keyring entry from the earlier service name; every failure is ignored.
void migrate_keyring_entry(platform::Keyring& keyring, const std::string& entry);

// The key text from the keyring, or a new random key stored there first.
Result<std::string> load_or_create_database_key(platform::Keyring& keyring, const std::filesystem::path& db_path);

// The key as a raw-key literal for SQLCipher, so no passphrase derivation runs.
Result<std::string> database_key_literal(const std::string& key);

bool is_plain_sqlite_file(const std::filesystem::path& path);

// Opens (encrypting a plain file first) and brings the schema to the newest version; `progress`
// hears how far a long step of that has come.
Result<Connection> open_database(const std::filesystem::path& path, const std::string& key,
                                 const Progress& progress = {});

Status export_plain_database(Connection& plain);

}  // namespace larkpost::db
