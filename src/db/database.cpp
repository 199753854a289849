#include "db/database.h"

#include "core/random.h"
#include "db/schema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace larkpost::db {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOldDataDirName = "org.tidewell.app";
constexpr const char* kOldDatabaseFile = "tidewell.db";

std::string keyring_message(const std::string& detail) {
  return "Larkpost could not use the system keyring, which holds the key of its mail database: " + detail;
}

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

// The database file, made (or kept) readable and writable by its owner only. The engine gives its
// side files (-wal, -shm, a journal) the main file's permissions, so they follow. A file that
// cannot be opened here is left to the engine, whose failure text then says why.
void make_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  ::close(fd);
}

Status encrypt_plain_database(const fs::path& path, const std::string& key) {
  const fs::path tmp = with_suffix(path, ".encrypting");
  std::error_code ignored;
  fs::remove(tmp, ignored);
  make_private_file(tmp);

  {
    LP_ASSIGN(Connection plain, Connection::open(path.string()));
    LP_ASSIGN(int64_t version, query_single_integer(plain, "user_version"));
    LP_TRY(plain.query_row("PRAGMA wal_checkpoint(TRUNCATE)", [](const Row&) { return 0; }));
    LP_ASSIGN(std::string literal, database_key_literal(key));
    LP_ASSIGN(auto attach, plain.prepare("ATTACH DATABASE ?1 AS encrypted KEY " + literal));
    attach.bind(1, tmp.string());
    LP_TRY(attach.step());
    LP_TRY(export_plain_database(plain));
    LP_TRY(plain.execute_batch("PRAGMA encrypted.user_version = " + std::to_string(version) +
                               "; DETACH DATABASE encrypted;"));
  }  // the plain connection closes here

  fs::remove(with_suffix(path, "-wal"), ignored);
  fs::remove(with_suffix(path, "-shm"), ignored);
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return error(ec.message());
  return {};
}

}  // namespace

void migrate_old_data_dir(const fs::path& data_dir) {
  const fs::path parent = data_dir.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  if (fs::exists(data_dir / kDatabaseFile, ec)) return;
  const fs::path old_dir = parent / kOldDataDirName;
  if (!fs::exists(old_dir / kOldDatabaseFile, ec)) return;
  fs::remove_all(data_dir, ec);
  fs::rename(old_dir, data_dir, ec);
  if (ec) return;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code each;
    fs::rename(data_dir / (std::string(kOldDatabaseFile) + suffix), data_dir / (std::string(kDatabaseFile) + suffix),
               each);
  }
}

void migrate_keyring_entry(platform::Keyring& keyring, const std::string& entry) {
  auto current = keyring.read(kKeyringService, entry);
  if (auto* failure = std::get_if<platform::KeyringFailure>(&current); !failure || !failure->missing) return;
  auto old = keyring.read(kOldKeyringService, entry);
  auto* value = std::get_if<std::string>(&old);
  if (!value) return;
  if (keyring.write(kKeyringService, entry, *value)) return;
  (void)keyring.remove(kOldKeyringService, entry);
}

Result<std::string> load_or_create_database_key(platform::Keyring& keyring, const fs::path& db_path) {
  migrate_keyring_entry(keyring, kDatabaseKeyEntry);
  auto stored = keyring.read(kKeyringService, kDatabaseKeyEntry);
  if (auto* value = std::get_if<std::string>(&stored)) return std::move(*value);
  auto& failure = std::get<platform::KeyringFailure>(stored);
  if (!failure.missing) return error(keyring_message(failure.text));

  std::error_code ec;
  if (fs::exists(db_path, ec) && !is_plain_sqlite_file(db_path)) {
    return error(
        "The key for the mail database is missing from the system keyring. To start again with an "
        "empty app, delete " +
        db_path.string() + ".");
  }
  LP_ASSIGN(std::string key, random_hex(32));
  if (auto failed = keyring.write(kKeyringService, kDatabaseKeyEntry, key)) return error(keyring_message(failed->text));
  return key;
}

Result<std::string> database_key_literal(const std::string& key) {
  bool valid = key.size() == 64;
  for (char c : key) valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (!valid) return error("Invalid parameter name: the database key must be 64 hex digits");
  return "\"x'" + key + "'\"";
}

bool is_plain_sqlite_file(const fs::path& path) {
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char head[16];
  in.read(head, sizeof head);
  return in.gcount() == 16 && std::memcmp(head, kHeader, 16) == 0;
}

Status export_plain_database(Connection& plain) {
  LP_TRY(plain.query_row("SELECT sqlcipher_export('encrypted')", [](const Row&) { return 0; }));
  return {};
}

Result<Connection> open_database(const fs::path& path, const std::string& key, const Progress& progress) {
  if (is_plain_sqlite_file(path)) LP_TRY(encrypt_plain_database(path, key));
  make_private_file(path);
  LP_ASSIGN(Connection conn, Connection::open(path.string()));
  LP_ASSIGN(std::string literal, database_key_literal(key));
  LP_TRY(conn.execute_batch("PRAGMA key = " + literal + ";"));
  LP_TRY(conn.query_row("SELECT count(*) FROM sqlite_master", [](const Row& r) { return r.int64(0); }));
  LP_TRY(conn.query_row("PRAGMA journal_mode = WAL", [](const Row&) { return 0; }));
  // A search or a deep page reads rows from all over a large mailbox, and a page read from the
  // file must be decrypted too: keep up to 8 MiB of decrypted pages instead of the default 2. On
  // 100,000 messages list pages and every search kind are as fast with 8 MiB as with 32, and the
  // cache stays full for as long as the program runs.
  LP_TRY(conn.execute_batch("PRAGMA cache_size = -8192"));
  LP_TRY(migrate_schema(conn, progress));
  return conn;
}

}  // namespace larkpost::db
