#pragma once
// The program's own database as a user's data folder holds it: in the data folder of this
// session's HOME, encrypted with the key the session's keyring keeps for it (made when missing),
// so the program opens it at start as its own.
#include "db/database.h"
#include "platform/keyring.h"
#include "platform/paths.h"

#include <filesystem>
#include <string>

namespace larkpost::bench {

inline Result<db::Connection> open_program_database(platform::Keyring& keyring) {
  auto dir = platform::data_dir();
  if (!dir) return error("no data folder: " + dir.error());
  std::error_code made;
  std::filesystem::create_directories(*dir, made);
  if (made) return error("no data folder: " + made.message());
  const auto path = *dir / db::kDatabaseFile;
  auto key = db::load_or_create_database_key(keyring, path);
  if (!key) return error("no database key: " + key.error());
  auto conn = db::open_database(path, *key);
  if (!conn) return error("the database did not open: " + conn.error());
  return conn;
}

}  // namespace larkpost::bench
