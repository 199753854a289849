// Every command of the table, as the program registers them, called the way a hostile page could
// call it: each answer is a result or a sentence meant for the user (never the database's or the
// parser's own wording, never an unanswered call), and a reading command leaves every table as
// it was. The command list comes from the table, so a command added later is covered too.
#include "support/command_harness.h"

#include "app/missing.h"
#include "core/utf8.h"
#include "db/database.h"
#include "program/all_commands.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace larkpost::testing {
namespace {

constexpr int64_t kMaxId = std::numeric_limits<int64_t>::max();

class HostileCalls : public CommandHarness {
 protected:
  HostileCalls() { register_all_commands(app_.commands()); }

  void SetUp() override {
    CommandHarness::SetUp();
    seed();
  }

  // A database of its own for the calls of one command, so that what one command stored (a 10 MB
  // setting) is not read again by the next.
  void fresh_database(const std::string& name) {
    auto conn = db::open_database(home_.path() / (name + ".db"), std::string(64, 'a'));
    ASSERT_TRUE(conn) << conn.error();
    state_ = std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime_.executor());
    app_.set_state(state_);
    seed();
  }

  // One account whose servers refuse at once, with its usual folders, mail and a rule, so that
  // bodies reach real rows instead of stopping at an empty table.
  void seed() {
    auto db = state_->db.lock();
    ASSERT_TRUE(db->execute_batch(R"SQL(
      INSERT INTO accounts (id, address, kind, settings, position) VALUES (1, 'me@example.org', 'imap',
        '{"imap":{"host":"127.0.0.1","port":1,"security":"none","username":"me"},"smtp":null,"oauth":false}', 1);
      INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'),
        (2, 1, 'Trash', 'Trash', 'trash'), (3, 1, 'Archive', 'Archive', 'archive'), (4, 1, 'Junk', 'Junk', 'junk');
      INSERT INTO messages (id, account_id, from_address, subject, date) VALUES
        (1, 1, 'ann@example.org', 'Quarterly report', 1700000000),
        (2, 1, 'bob@example.net', 'Lunch', 1700000100);
      INSERT INTO message_folders (message_id, folder_id, uid, date) VALUES (1, 1, 11, 1700000000),
        (2, 1, 12, 1700000100);
      INSERT INTO bodies (message_id, html, plain) VALUES (1, NULL, 'numbers attached');
      INSERT INTO rules (name) VALUES ('r');
    )SQL"))
        << "seeding";
  }

  // Every row of every table, hashed per table.
  std::map<std::string, size_t> checksums() {
    auto db = state_->db.lock();
    auto tables = db->query_all("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                                [](const db::Row& r) { return r.text(0); });
    std::map<std::string, size_t> out;
    if (!tables) {
      ADD_FAILURE() << tables.error();
      return out;
    }
    for (const auto& table : *tables) {
      auto stmt = db->prepare("SELECT * FROM \"" + table + "\"");
      if (!stmt) continue;  // a virtual table's shadow that cannot be read on its own
      std::string rows;
      for (;;) {
        auto more = stmt->step();
        if (!more || !*more) break;
        const int columns = sqlite3_column_count(stmt->raw());
        for (int i = 0; i < columns; ++i) {
          rows += std::to_string(sqlite3_column_type(stmt->raw(), i)) + ":";
          rows += stmt->row().blob(i);
          rows += '\x1f';
        }
        rows += '\x1e';
      }
      out[table] = std::hash<std::string>{}(rows);
    }
    return out;
  }
};

// Wording that belongs to a library or the engine, not to a sentence for the user.
bool is_raw_failure(const std::string& text) {
  static const char* const kRaw[] = {"Query returned no rows",
                                     "SQL logic error",
                                     "fts5",
                                     "unterminated string",
                                     "syntax error",
                                     "no such ",
                                     "constraint failed",
                                     "malformed",
                                     "database is locked",
                                     "The command failed unexpectedly.",
                                     "json.exception",
                                     "std::",
                                     "bad_alloc",
                                     "out of memory",
                                     "sqlite"};
  for (const char* raw : kRaw)
    if (text.find(raw) != std::string::npos) return true;
  return false;
}

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool reads_only(std::string_view name) {
  static const std::set<std::string_view> kReading = {"app_info",         "search_messages", "thread_messages",
                                                      "suggest_contacts", "update_status",   "signature_defaults",
                                                      "message_source",   "search_server"};
  return name.starts_with("list_") || name.starts_with("get_") || kReading.contains(name);
}

// Argument values a page could send, each as JSON text.
std::vector<std::string> hostile_values() {
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += '[';
  for (int i = 0; i < 100'000; ++i) deep += ']';
  return {"null",
          "true",
          "-1",
          "0",
          "9223372036854775807",
          "-9223372036854775808",
          "18446744073709551616",
          "1e308",
          "-0.0",
          "4294967296",
          "\"\"",
          "\"x\"",
          R"("a\u0000b")",
          "\"\xff\xfe\xc0\x80\"",
          R"("\ud800")",
          "\"" + std::string(10 << 20, 'a') + "\"",
          deep,
          "{}",
          "[]",
          "[1,1]",
          "[-1,0,9223372036854775807]",
          R"({"id":1,"__proto__":{"x":1}})",
          R"("'; DROP TABLE messages; --")",
          R"("\" OR 1=1 --")",
          R"("NEAR(\"a\" b) OR * ^c AND NOT (")",
          R"(["'; DELETE FROM accounts; --"])",
          R"("from:\" subject:* in:%")"};
}

TEST_F(HostileCalls, EveryCommandAnswersEveryCallWithAResultOrASentence) {
  const auto values = hostile_values();
  size_t calls = 0;
  for (const auto& command : CommandRegistry().list()) {
    const std::string name(command.name);
    // The argument object in three shapes: every key holding the value, each key alone holding
    // it, and the value in place of the whole object.
    std::vector<std::string> shapes;
    for (const auto& value : values) {
      std::string every = "{";
      for (const auto& key : command.argument_keys) {
        if (every.size() > 1) every += ',';
        every += '"' + std::string(key) + "\":" + value;
        shapes.push_back("{\"" + std::string(key) + "\":" + value + "}");
      }
      shapes.push_back(every + "}");
      if (value.size() < 1000) shapes.push_back(value);
    }
    fresh_database(name);
    // A reading command changes nothing at all, so the tables compare equal after all its calls.
    const auto before = reads_only(name) ? checksums() : std::map<std::string, size_t>{};
    for (const auto& args : shapes) {
      const Answer answer = call(name, args);
      ++calls;
      const std::string shown = args.size() > 200 ? args.substr(0, 200) + "..." : args;
      ASSERT_NE(answer, rejected("no answer")) << name << " " << shown;
      if (!answer.ok) {
        EXPECT_FALSE(answer.text.empty()) << name << " " << shown;
        EXPECT_FALSE(is_raw_failure(answer.text)) << name << " " << shown << " -> " << answer.text.substr(0, 300);
      }
      // Results and refusals both travel to the page as text, which must stay UTF-8.
      EXPECT_TRUE(is_utf8(answer.text)) << name << " " << shown;
    }
    if (reads_only(name)) {
      EXPECT_EQ(checksums(), before) << name;
    }
  }
  EXPECT_GT(calls, 3000u);
}

TEST_F(HostileCalls, AMissingIdGetsOneSentencePerKindOfThing) {
  const std::string message(kMessageGone), folder(kFolderGone), account(kAccountGone);
  for (const int64_t id : {int64_t{-1}, int64_t{0}, int64_t{99}, kMaxId}) {
    const std::string x = std::to_string(id);
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"get_message", R"({"id":)" + x + "}", message},
        {"block_sender", R"({"id":)" + x + R"(,"wholeDomain":true})", message},
        {"set_sender_focus", R"({"id":)" + x + R"(,"focused":true})", message},
        {"set_categories", R"({"id":)" + x + R"(,"categories":["Red"]})", message},
        {"snooze", R"({"id":)" + x + R"(,"until":null})", message},
        {"move_messages", R"({"ids":[)" + x + R"(],"folderId":3})", message},
        {"move_messages", R"({"ids":[)" + x + R"(],"role":"archive"})", message},
        {"move_messages", R"({"ids":[1],"folderId":)" + x + "}", folder},
        {"delete_messages", R"({"ids":[)" + x + "]}", message},
        {"set_favorite", R"({"folderId":)" + x + R"(,"favorite":true})", folder},
        {"remove_account", R"({"id":)" + x + "}", account},
        {"reorder_accounts", R"({"ids":[1,)" + x + "]}", account},
    };
    for (const auto& [name, args, sentence] : cases) {
      const auto before = checksums();
      EXPECT_EQ(call(name, args), rejected(sentence)) << name << " " << args;
      EXPECT_EQ(checksums(), before) << name << " " << args;
    }
    // A negative folder id stands for every inbox; any other names one folder.
    EXPECT_EQ(call("mark_folder_read", R"({"folderId":)" + x + "}"), id < 0 ? resolved("null") : rejected(folder));
  }
}

}  // namespace
}  // namespace larkpost::testing
