/*
 * Fills a test database with accounts, folders and messages, and turns command answers into ids
 * that tests can compare. Rows build on each other's ids, so a test makes the account first, then
 * its folders, then the mail. Each writer takes the database lock for its own statements and
 * releases it, so tests call them with no lock held. The read commands are registered on
 * construction without a body fetcher.
 */
#pragma once
// A small mailbox in a real encrypted database, written row by row, and readers for the answers
// of the reading commands.
#include "store/read_commands.h"
#include "store/search_writer.h"
#include "support/command_harness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkpost::testing {

// Tests name only the fields they care about. Designated initializers must follow the order of
// declaration, so moving a field breaks the callers.
struct Mail {
  std::string from_name{};
  std::string from_address = "sender@example.org";
  std::string to = "me@example.org";
  std::string subject = "Hello";
  // Goes to the search text only; mail() writes no row in bodies.
  std::string body{};
  int64_t date = 1'700'000'000;
  bool unread = false;
  bool flagged = false;
  bool pinned = false;
  bool focused = true;
  bool has_attachment = false;
  std::optional<int64_t> snoozed_until{};
  std::string categories = "[]";
  std::optional<std::string> message_id{};
  std::optional<std::string> thread_key{};
  std::optional<std::string> auth{};
  std::string unsubscribe{};
};

class MailStore : public CommandHarness {
 protected:
  MailStore() { store::register_read_commands(app_.commands()); }

  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto db = state_->db.lock();
    auto done = db->execute(sql, args...);
    // A failure ends exec() but not its caller, so account() and the others still return an id,
    // which then means nothing.
    ASSERT_TRUE(done) << done.error() << "\n" << sql;
  }

  int64_t account(const std::string& address, int64_t position = 0) {
    exec("INSERT INTO accounts (address, kind, position) VALUES (?1, 'imap', ?2)", address, position);
    return last_id();
  }

  int64_t folder(int64_t account_id, const std::string& name, const std::string& role = "custom") {
    // The name is used as the path too.
    exec("INSERT INTO folders (account_id, path, name, role) VALUES (?1, ?2, ?2, ?3)", account_id, name, role);
    return last_id();
  }

  // The message with one placement per folder, each with its own UID unless `uid` says none.
  int64_t mail(int64_t account_id, std::initializer_list<int64_t> folders, const Mail& m = {}, bool with_uid = true) {
    exec(
        "INSERT INTO messages (account_id, message_id, thread_key, from_name, from_address, to_list, subject, date,"
        " unread, flagged, pinned, focused, has_attachment, snoozed_until, categories, auth, unsubscribe)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
        account_id, m.message_id, m.thread_key, m.from_name, m.from_address, m.to, m.subject, m.date, m.unread,
        m.flagged, m.pinned, m.focused, m.has_attachment, m.snoozed_until, m.categories, m.auth, m.unsubscribe);
    const int64_t id = last_id();
    for (int64_t f : folders) {
      if (with_uid)
        exec("INSERT INTO message_folders (message_id, folder_id, uid, date) VALUES (?1, ?2, ?3, ?4)", id, f,
             ++next_uid_, m.date);
      else exec("INSERT INTO message_folders (message_id, folder_id, date) VALUES (?1, ?2, ?3)", id, f, m.date);
    }
    {
      // Taken in a block of its own, after the exec() calls above have released theirs.
      auto db = state_->db.lock();
      auto indexed = store::write_search_text(*db, id, {m.subject, m.from_name + " " + m.from_address, m.to, m.body});
      EXPECT_TRUE(indexed) << indexed.error();
    }
    return id;
  }

  int64_t last_id() {
    // Gives the id of the latest insert on this connection, so it must be read before anything
    // else is inserted.
    auto db = state_->db.lock();
    return db->last_insert_rowid();
  }

  // The answer's records as (id, folderId) pairs, in order; fails the test for a rejected call.
  static std::vector<std::pair<int64_t, int64_t>> placements(const Answer& answer) {
    // An EXPECT and not an ASSERT, because an ASSERT can't be used in a function that returns a
    // value; hence the early return below.
    EXPECT_TRUE(answer.ok) << answer.text;
    std::vector<std::pair<int64_t, int64_t>> out;
    if (!answer.ok) return out;
    for (const auto& record : nlohmann::json::parse(answer.text))
      out.emplace_back(record["id"].get<int64_t>(), record["folderId"].get<int64_t>());
    return out;
  }

  static std::vector<int64_t> ids(const Answer& answer) {
    std::vector<int64_t> out;
    for (auto [id, folder] : placements(answer)) out.push_back(id);
    return out;
  }

 private:
  int64_t next_uid_ = 100;
};

}  // namespace larkpost::testing
