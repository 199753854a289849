// The mailbox a returning user starts the program with, for the start-up benchmark: the program's
// own database (in this session's HOME, keyed from its keyring) filled with a generated mailbox of
// one account per IMAP user, each account pointing at that user on a server on this computer with
// its password in the keyring, bodies kept for the last year, and the welcome and this version's
// changes already seen. Each
// user's Maildir gets the same folders with the same UIDs, UIDVALIDITY and flags, so a sync round
// finds the server as the database left it and keeps every message.
//
//   startup_mailbox seed MESSAGES IMAP_PORT MAIL_ROOT USER PASSWORD [USER PASSWORD ...]
//   startup_mailbox count      prints "messages N" for the mail the database holds
#include "accounts/secrets.h"
#include "bench/program_database.h"
#include "bench/store/mailbox_generator.h"
#include "db/settings.h"
#include "ipc/server_settings.h"
#include "program/entry.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace larkpost::bench {
namespace {

namespace fs = std::filesystem;

struct ImapUser {
  std::string name, password;
};

// Dovecot's Maildir++ layout: INBOX is the user's folder itself, every other folder a dot folder in it.
fs::path maildir_of(const fs::path& user_root, const std::string& folder_path) {
  return folder_path == "INBOX" ? user_root : user_root / ("." + folder_path);
}

// One small file per message, named so that its flags are the database's, and the UID list that
// gives each file the UID the database has for it.
Status write_maildir(db::Connection& conn, int64_t folder_id, int64_t uid_validity, const fs::path& dir) {
  struct Copy {
    int64_t uid;
    std::string message_id;
    bool unread, flagged;
  };
  LP_ASSIGN(auto copies, conn.query_all(
                             "SELECT mf.uid, m.message_id, m.unread, m.flagged FROM message_folders mf"
                             " JOIN messages m ON m.id = mf.message_id WHERE mf.folder_id = ?1 ORDER BY mf.uid",
                             [](const db::Row& r) {
                               return Copy{r.int64(0), r.text(1), r.int64(2) != 0, r.int64(3) != 0};
                             },
                             folder_id));
  std::error_code failed;
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir / sub, failed);
  if (failed) return error("could not make " + dir.string() + ": " + failed.message());
  std::ofstream list(dir / "dovecot-uidlist", std::ios::binary);
  list << "3 V" << uid_validity << " N" << (copies.empty() ? 1 : copies.back().uid + 1) << "\n";
  for (const auto& copy : copies) {
    const std::string base = std::to_string(copy.uid) + ".startup-bench";
    std::string flags = copy.flagged ? "F" : "";
    if (!copy.unread) flags += 'S';
    std::ofstream message(dir / "cur" / (base + ":2," + flags), std::ios::binary);
    message << "Message-ID: " << copy.message_id << "\r\nSubject: kept\r\n\r\nkept\r\n";
    if (!message) return error("could not write a message in " + dir.string());
    list << copy.uid << " :" << base << "\n";
  }
  if (!list.flush()) return error("could not write the UID list of " + dir.string());
  return {};
}

Status point_account_at(db::Connection& conn, platform::Keyring& keyring, int64_t account_id, uint16_t port,
                        const ImapUser& user, const fs::path& mail_root) {
  LP_ASSIGN(std::string address,
            conn.query_row(
                "SELECT address FROM accounts WHERE id = ?1", [](const db::Row& r) { return r.text(0); }, account_id));
  const ipc::AccountSettings settings{net::ServerSettings{"127.0.0.1", port, net::Security::None, user.name},
                                      std::nullopt, false};
  LP_TRY(conn.execute("UPDATE accounts SET kind = 'imap', settings = ?2 WHERE id = ?1", account_id,
                      ipc::account_settings_to_json(settings)));
  LP_TRY(accounts::keyring_set_secret(keyring, address, user.password));

  struct Folder {
    int64_t id;
    std::string path;
    int64_t uid_validity;
  };
  LP_ASSIGN(auto folders, conn.query_all(
                              "SELECT id, path, uid_validity FROM folders WHERE account_id = ?1",
                              [](const db::Row& r) {
                                return Folder{r.int64(0), r.text(1), r.int64(2)};
                              },
                              account_id));
  for (const auto& folder : folders)
    LP_TRY(write_maildir(conn, folder.id, folder.uid_validity, maildir_of(mail_root / user.name, folder.path)));
  return {};
}

Status seed(int64_t messages, uint16_t port, const fs::path& mail_root, const std::vector<ImapUser>& users) {
  auto keyring = platform::make_secret_service_keyring();
  LP_ASSIGN(db::Connection conn, open_program_database(*keyring));
  MailboxShape shape;
  shape.messages = messages;
  shape.accounts = static_cast<int>(users.size());
  LP_TRY(generate_mailbox(conn, shape));
  LP_ASSIGN(auto ids,
            conn.query_all("SELECT id FROM accounts ORDER BY position", [](const db::Row& r) { return r.int64(0); }));
  if (ids.size() != users.size()) return error("the mailbox has another number of accounts than users were given");
  for (size_t i = 0; i < ids.size(); ++i) LP_TRY(point_account_at(conn, *keyring, ids[i], port, users[i], mail_root));
  // Bodies are kept for the last year, as the generator writes them; older mail is fetched when
  // opened, so a sync round downloads no bodies of its own.
  LP_TRY(db::write_setting(conn, "body_days", "365"));
  LP_TRY(db::write_setting(conn, "onboarded", "yes"));
  return db::write_setting(conn, "seen_version", std::string(kVersion));
}

Status count() {
  auto keyring = platform::make_secret_service_keyring();
  LP_ASSIGN(db::Connection conn, open_program_database(*keyring));
  LP_ASSIGN(int64_t messages,
            conn.query_row("SELECT count(*) FROM messages", [](const db::Row& r) { return r.int64(0); }));
  std::printf("messages %lld\n", static_cast<long long>(messages));
  return {};
}

}  // namespace
}  // namespace larkpost::bench

int main(int argc, char** argv) {
  using namespace larkpost;
  const std::vector<std::string> args(argv + 1, argv + argc);
  Status done;
  if (args.size() == 1 && args[0] == "count") {
    done = bench::count();
  } else if (args.size() >= 6 && args.size() % 2 == 0 && args[0] == "seed") {
    std::vector<bench::ImapUser> users;
    for (size_t i = 4; i + 1 < args.size(); i += 2) users.push_back({args[i], args[i + 1]});
    done = bench::seed(std::stoll(args[1]), static_cast<uint16_t>(std::stoi(args[2])), args[3], users);
  } else {
    done = error("usage: startup_mailbox seed MESSAGES IMAP_PORT MAIL_ROOT USER PASSWORD [USER PASSWORD ...] | count");
  }
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
