// The dispatcher as the page meets it: exact answers for unknown names, refused arguments,
// the core's bodies over a real database, and asynchronous bodies that never hold up others.
#include "app/sync_workers.h"
#include "support/command_harness.h"

#include "app/commands.h"
#include "core/wake_signal.h"
#include "db/settings.h"
#include "program/all_commands.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <set>

namespace larkpost::testing {
namespace {

// The dispatcher with every module's commands registered, as the program has it.
class DispatchTest : public CommandHarness {
 protected:
  // Commands a test leaves alone run their real bodies. A later add for the same name puts the
  // test's own body in its place.
  DispatchTest() { register_all_commands(app_.commands()); }
};

TEST(CommandTable, HoldsEveryCommandOnceWithItsMode) {
  // A bare registry already lists every command with its mode and argument keys; only the bodies
  // are absent.
  CommandRegistry registry;
  const auto table = registry.list();
  // The total and the asynchronous names below are pinned, so adding a command or changing its
  // mode means updating this test.
  ASSERT_EQ(table.size(), 54u);
  std::set<std::string_view> names, asynchronous;
  for (const auto& command : table) {
    // insert reports false for a name already in the set, which is how a duplicate shows up.
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    EXPECT_GE(command.name.size(), 5u);
    EXPECT_LE(command.name.size(), 22u);
    // npos means that no character outside lower-case letters and underscore was found.
    EXPECT_EQ(command.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
    if (command.asynchronous) asynchronous.insert(command.name);
    // No body has been added yet, so nothing may claim to be registered.
    EXPECT_FALSE(command.registered) << command.name;
  }
  EXPECT_EQ(asynchronous, (std::set<std::string_view>{
                              "add_account", "google_sign_in", "send_message", "set_flags", "remove_account",
                              "search_server", "get_message", "open_attachment", "save_attachment", "save_message",
                              "pick_attachments", "message_source", "unsubscribe", "check_update", "install_update"}));
  // Looks the entry up by position, so a command placed earlier in the table shifts the index. The
  // key order is also the order in which a body receives its arguments.
  EXPECT_EQ(table[9].name, "list_messages");
  EXPECT_EQ(table[9].argument_keys, (std::vector<std::string_view>{"folderId", "focused", "limit", "offset", "only"}));

  registry.add<"delete_rule">([](AppState&, int64_t) -> Status { return {}; });
  // The list is fetched again because the one above was taken before the body was added.
  for (const auto& command : registry.list())
    EXPECT_EQ(command.registered, command.name == "delete_rule") << command.name;
}

// Each answer is compared as a whole string, so the wording, the quoting and the named argument
// all count. A wrong kind of value reads "invalid type", while a number of the right kind outside
// the range reads "invalid value", as with -1 for a u32.
TEST_F(DispatchTest, RefusalTextsReachThePageExactly) {
  struct Case {
    std::string name, args;
    Answer expected;
  };
  // Names match exactly, so a leading or trailing space survives as a double space in the answer.
  // Arguments are checked in table order and the first failure is reported: {"folderId":"5"} also
  // lacks limit and offset, yet only folderId is named. No number is rounded or converted, so even
  // 3.0 is refused for an i64. A record may arrive as an array, but then its length must fit,
  // which is why [3] fails with length 1.
  const std::vector<Case> cases = {
      {"List_accounts", "{}", rejected("Command List_accounts not found")},
      {" list_accounts", "{}", rejected("Command  list_accounts not found")},
      {"list_accounts ", "{}", rejected("Command list_accounts  not found")},
      {"add_account", "{}",
       rejected("invalid args `account` for command `add_account`: command add_account missing required key account")},
      {"add_account", R"({"account":{"address":"a","displayName":"b"}})",
       rejected("invalid args `account` for command `add_account`: missing field `password`")},
      {"list_messages", R"({"folderId":5,"limit":-1,"offset":0})",
       rejected("invalid args `limit` for command `list_messages`: invalid value: integer `-1`, expected u32")},
      {"list_messages", R"({"folderId":"5"})",
       rejected("invalid args `folderId` for command `list_messages`: invalid type: string \"5\", expected i64")},
      {"list_messages", R"({"folderId":5,"offset":0})",
       rejected("invalid args `limit` for command `list_messages`: command list_messages missing required key limit")},
      {"thread_messages", R"({"id":7.5})",
       rejected("invalid args `id` for command `thread_messages`: invalid type: floating point `7.5`, expected i64")},
      {"thread_messages", R"({"id":"7"})",
       rejected("invalid args `id` for command `thread_messages`: invalid type: string \"7\", expected i64")},
      {"thread_messages", R"({"id":3.0})",
       rejected("invalid args `id` for command `thread_messages`: invalid type: floating point `3.0`, expected i64")},
      {"reorder_accounts", R"({"ids":[1,"2"]})",
       rejected("invalid args `ids` for command `reorder_accounts`: invalid type: string \"2\", expected i64")},
      {"set_favorite", R"({"folderId":1,"favorite":1})",
       rejected("invalid args `favorite` for command `set_favorite`: invalid type: integer `1`, expected a boolean")},
      {"get_setting", R"({"key":null})",
       rejected("invalid args `key` for command `get_setting`: invalid type: null, expected a string")},
      {"set_categories", R"({"id":1,"categories":"Red"})",
       rejected("invalid args `categories` for command `set_categories`: invalid type: string \"Red\", expected a "
                "sequence")},
      {"open_attachment", R"({"id":1,"index":-2,"name":"a"})",
       rejected("invalid args `index` for command `open_attachment`: invalid value: integer `-2`, expected u64")},
      {"send_message", R"({"draft":{"accountId":1,"to":"a","subject":"s","html":"h","sendAt":null}})",
       rejected("invalid args `draft` for command `send_message`: invalid type: null, expected i64")},
      {"set_signature_defaults", R"({"defaults":[3]})",
       rejected("invalid args `defaults` for command `set_signature_defaults`: invalid length 1, expected struct "
                "SignatureDefaults with 3 elements")},
      {"save_rule", R"({"rule":"x"})",
       rejected("invalid args `rule` for command `save_rule`: invalid type: string \"x\", expected struct Rule")},
      // A key given twice is refused, whichever value came last, at the top and inside records.
      {"mark_folder_read", R"({"folderId":5,"folderId":-1})",
       rejected("invalid args `folderId` for command `mark_folder_read`: duplicate field `folderId`")},
      {"list_messages", R"({"folderId":5,"limit":50,"offset":0,"offset":0})",
       rejected("invalid args `offset` for command `list_messages`: duplicate field `offset`")},
      {"send_message",
       R"({"draft":{"accountId":1,"to":"a@x.org","to":"b@x.org","subject":"s","html":"h","sendAt":0}})",
       rejected("invalid args `draft` for command `send_message`: duplicate field `to`")},
      {"add_account",
       R"({"account":{"address":"a","displayName":"b","password":"c","imap":{"host":"h","host":"evil","port":1,"security":"tls","username":"u"}}})",
       rejected("invalid args `account` for command `add_account`: duplicate field `host`")},
      {"send_message",
       R"({"draft":{"accountId":1,"to":"a","subject":"s","html":"h","sendAt":0,"inlineImages":[{"cid":"x","cid":"y","dataUrl":"d"}]}})",
       rejected("invalid args `draft` for command `send_message`: duplicate field `cid`")},
  };
  // The name and arguments are added to a failure because many rows share a command and would
  // otherwise look alike.
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.expected) << c.name << " " << c.args;
}

TEST_F(DispatchTest, ArgumentsReachTheBodyInTableOrder) {
  std::vector<std::string> seen;
  // Replaces the real body with one that records what it was given. Parameter types decide how the
  // JSON is read: an optional may be absent or null, while a plain type is required.
  app_.commands().add<"list_messages">(
      [&](AppState&, int64_t folder, std::optional<bool> focused, uint32_t limit, uint32_t offset,
          const std::optional<std::string>& only) -> Result<std::vector<ipc::MessageSummary>> {
        // Writes each call as one line, with T, F or - for focused and - for a missing only.
        seen.push_back(std::to_string(folder) + (focused ? (*focused ? " T" : " F") : " -") + " " +
                       std::to_string(limit) + " " + std::to_string(offset) + " " + only.value_or("-"));
        return std::vector<ipc::MessageSummary>{};
      });
  // This call leaves the optional keys out and the next sends them as null. Both must give the
  // same line, "5 - 50 0 -".
  EXPECT_EQ(call("list_messages", R"({"folderId":5,"limit":50,"offset":0})"), resolved("[]"));
  EXPECT_EQ(call("list_messages", R"({"folderId":5,"focused":null,"limit":50,"offset":0,"only":null})"),
            resolved("[]"));
  // 4294967295 is the largest uint32_t and must pass unchanged. A negative folder is fine for an
  // int64_t, and the unknown key x is ignored.
  EXPECT_EQ(
      call("list_messages", R"({"folderId":-1,"focused":true,"limit":4294967295,"offset":2,"only":"unread","x":1})"),
      resolved("[]"));
  EXPECT_EQ(seen, (std::vector<std::string>{"5 - 50 0 -", "5 - 50 0 -", "-1 T 4294967295 2 unread"}));

  // A body may ask for App& ahead of AppState&; neither is taken from the page's arguments. The
  // answer packs the number of ids, the folder and the viewed folder, with 0 for one not given.
  app_.commands().add<"move_messages">([](App&, AppState&, const std::vector<int64_t>& ids,
                                          std::optional<int64_t> folder, const std::optional<std::string>& role,
                                          std::optional<int64_t> viewed) -> Result<std::vector<int64_t>> {
    if (!folder && !role) return error("Choose where to move the messages.");
    return std::vector<int64_t>{static_cast<int64_t>(ids.size()), folder.value_or(0), viewed.value_or(0)};
  });
  // Two ids, a null folder and no viewedFolderId give [2,0,0]. The role alone is enough to get
  // past the check.
  EXPECT_EQ(call("move_messages", R"({"ids":[1,2],"folderId":null,"role":"archive"})"), resolved("[2,0,0]"));
  EXPECT_EQ(call("move_messages", R"({"ids":[1],"folderId":4,"role":null,"viewedFolderId":7})"), resolved("[1,4,7]"));
  // An empty ids array is accepted as an argument, so the refusal comes from the body and its text
  // reaches the page unchanged.
  EXPECT_EQ(call("move_messages", R"({"ids":[]})"), rejected("Choose where to move the messages."));

  // content is a string that happens to contain JSON. It must arrive unescaped once but not
  // parsed, which the comparison inside checks.
  app_.commands().add<"save_draft">([](App&, AppState&, std::optional<int64_t> id, int64_t account,
                                       const std::string& content,
                                       const std::optional<std::string>& message_id) -> Result<int64_t> {
    EXPECT_FALSE(message_id);
    EXPECT_EQ(content, "{\"to\":\"a\"}");
    // 100 marks an id that was not given, so both calls below answer 100 + 1 = 101, whether id is
    // null or left out.
    return id.value_or(100) + account;
  });
  EXPECT_EQ(call("save_draft", R"({"id":null,"accountId":1,"content":"{\"to\":\"a\"}"})"), resolved("101"));
  EXPECT_EQ(call("save_draft", R"({"accountId":1,"content":"{\"to\":\"a\"}"})"), resolved("101"));

  // An asynchronous body is a coroutine that can still be running after the call that started it
  // returns. It therefore takes StatePtr by value, and its frame keeps its own copy, where
  // synchronous bodies take a reference.
  app_.commands().add<"set_flags">([](App&, StatePtr, int64_t id, std::optional<bool> unread,
                                      std::optional<bool> flagged, std::optional<bool> pinned) -> Task<void> {
    if (id != 7 || unread || flagged || pinned) co_return error("unexpected arguments");
    // A successful status without a value reaches the page as null.
    co_return Status{};
  });
  EXPECT_EQ(call("set_flags", R"({"id":7})"), resolved("null"));

  app_.commands().add<"delete_rule">([](AppState&, int64_t id) -> Status {
    if (id != 4) return error("unexpected id");
    return {};
  });
  // An unknown key is skipped whatever its value is, even an array.
  EXPECT_EQ(call("delete_rule", R"({"id":4,"other":[1]})"), resolved("null"));
  // A key that no argument names may repeat: it is not read.
  EXPECT_EQ(call("delete_rule", R"({"other":1,"id":4,"other":2})"), resolved("null"));
}

TEST_F(DispatchTest, SettingsAreStoredAndStartAtLoginFollows) {
  // A key that was never written reads as null rather than as an error. The empty signature
  // further down must come back as "" and so stays distinct from it.
  EXPECT_EQ(call("get_setting", R"({"key":"never_written"})"), resolved("null"));
  EXPECT_EQ(call("set_setting", R"({"key":"theme","value":"dark"})"), resolved("null"));
  // Writing the same key again replaces its value, and the row count below shows that no second
  // row is added. The embedded quotes check escaping in both directions.
  EXPECT_EQ(call("set_setting", R"({"key":"theme","value":"light \"x\""})"), resolved("null"));
  EXPECT_EQ(call("get_setting", R"({"key":"theme"})"), resolved(R"("light \"x\"")"));
  EXPECT_EQ(call("set_setting", R"({"key":"signature","value":""})"), resolved("null"));
  EXPECT_EQ(call("get_setting", R"({"key":"signature"})"), resolved(R"("")"));
  {
    // The lock is confined to this block because the calls after it need the database as well.
    auto db = state_->db.lock();
    auto rows =
        db->query_row("SELECT count(*) FROM settings WHERE key = 'theme'", [](const db::Row& r) { return r.int64(0); });
    EXPECT_EQ(*rows, 1);
  }
  // Settings with other keys must not touch start at login.
  EXPECT_TRUE(desktop_.start_at_login.empty());

  // Only the exact value "off" turns start at login off. "on", the empty string and "OFF" all turn
  // it on, which gives false, true, true, true below.
  for (const char* value : {"off", "on", "", "OFF"})
    EXPECT_EQ(call("set_setting", std::string(R"({"key":"start_at_login","value":")") + value + "\"}"),
              resolved("null"));
  // Keys are case-sensitive, so this one is stored like any other setting and adds no fifth entry
  // to the desktop's list.
  EXPECT_EQ(call("set_setting", R"({"key":"Start_At_Login","value":"off"})"), resolved("null"));
  EXPECT_EQ(desktop_.start_at_login, (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(call("get_setting", R"({"key":"Start_At_Login"})"), resolved(R"("off")"));
}

TEST_F(DispatchTest, DatabaseFailureIsPassedOnUnchanged) {
  {
    auto db = state_->db.lock();
    // Dropping the table makes each settings query fail with a known message while the connection
    // itself stays usable.
    ASSERT_TRUE(db->execute_batch("DROP TABLE settings"));
  }
  EXPECT_EQ(call("get_setting", R"({"key":"theme"})"), rejected("no such table: settings"));
  EXPECT_EQ(call("set_setting", R"({"key":"start_at_login","value":"off"})"), rejected("no such table: settings"));
  // The failed write must stop the command before it reaches the desktop, or the stored setting
  // and the real start-up behaviour would disagree.
  EXPECT_TRUE(desktop_.start_at_login.empty());
}

TEST_F(DispatchTest, AccountsSyncAndUpdateStatus) {
  EXPECT_EQ(call("list_accounts"), resolved("[]"));
  {
    auto db = state_->db.lock();
    // The positions run against the ids on purpose: account 2 has position 0 and must be listed
    // first.
    ASSERT_TRUE(
        db->execute("INSERT INTO accounts (id, address, display_name, kind, position) VALUES (1, 'b@example.org', 'B', "
                    "'imap', 1), (2, 'a@gmail.com', 'A', 'gmail', 0)"));
    // The account id is part of the key, so only account 2 gets an authServer. Account 1 has no
    // such setting and shows null.
    ASSERT_TRUE(db::write_setting(*db, "auth_server_2", "mx.google.com"));
  }
  EXPECT_EQ(
      call("list_accounts", R"({"ignored":true})"),
      resolved(R"([{"id":2,"address":"a@gmail.com","displayName":"A","kind":"gmail","authServer":"mx.google.com"},)"
               R"({"id":1,"address":"b@example.org","displayName":"B","kind":"imap","authServer":null}])"));

  // Taken before sync_now so that the test holds the very signal the command should raise for
  // account 1.
  auto wake = account_worker(*state_, 1)->wake();
  EXPECT_EQ(call("sync_now"), resolved("null"));
  // The wait starts only after sync_now has been answered, so it relies on the signal being
  // remembered rather than lost when nobody is waiting.
  auto woke = asio::co_spawn(runtime_.executor(), wake->wait(), asio::use_future);
  // The time limit turns a missing signal into a failed check instead of a test that hangs.
  EXPECT_EQ(woke.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // With no update found yet the answer is null.
  EXPECT_EQ(call("update_status"), resolved("null"));
  state_->latest_update.with([](auto& latest) {
    // ordered_json keeps the keys as written. The plain json type would sort them to how, notes,
    // version, and the text comparison below would fail.
    latest = nlohmann::ordered_json::parse(R"({"version":"0.2.0","notes":"N","how":"system"})");
  });
  EXPECT_EQ(call("update_status"), resolved(R"({"version":"0.2.0","notes":"N","how":"system"})"));
}

TEST_F(DispatchTest, CommandsThatNeedTheStateWaitForSetUp) {
  // A null state stands for a program whose set-up has not finished.
  app_.set_state(nullptr);
  EXPECT_EQ(
      call("get_setting", R"({"key":"x"})"),
      rejected(
          "The application is still starting: state for field `state` on command `get_setting` is not ready yet."));
  // The same refusal is expected from an asynchronous command, so the state is checked for both
  // modes.
  EXPECT_EQ(
      call("message_source", R"({"id":1})"),
      rejected(
          "The application is still starting: state for field `state` on command `message_source` is not ready yet."));
  EXPECT_EQ(call("mark_ready"), resolved("null"));  // takes only the handle
}

TEST_F(DispatchTest, SlowAsynchronousCommandDoesNotDelaySynchronousOnes) {
  // The update check waits until the test lets it go; meanwhile synchronous calls are answered.
  auto release = std::make_shared<WakeSignal>(runtime_.executor());
  // Atomic because the body may run on one of the runtime's threads rather than on the test's.
  std::atomic<int> running{0};
  // The body captures locals by reference, so the test must see the call finish before it returns.
  app_.commands().add<"check_update">([&](App&) -> Task<std::optional<UpdateStatus>> {
    ++running;
    co_await release->wait();
    co_return std::optional<UpdateStatus>();
  });
  // Starts the command without waiting for its answer, unlike call.
  PendingCall slow(app_, "check_update", "{}");
  EXPECT_EQ(call("set_setting", R"({"key":"k","value":"v"})"), resolved("null"));
  EXPECT_EQ(call("get_setting", R"({"key":"k"})"), resolved(R"("v")"));
  // Both synchronous calls have been answered by now, while the update check is still suspended on
  // release.
  EXPECT_FALSE(slow.answered());
  // Has to come before slow.wait(), because the body cannot finish until it is signalled. Its
  // empty optional is then answered as null.
  release->signal();
  EXPECT_EQ(slow.wait(), resolved("null"));

  // Two calls of one asynchronous command run side by side, each answered with its own result.
  std::atomic<int64_t> next{10};
  auto both_started = std::make_shared<WakeSignal>(runtime_.executor());
  std::atomic<int> started{0};
  app_.commands().add<"send_message">([&](StatePtr, ipc::OutgoingDraft draft) -> Task<int64_t> {
    if (++started == 2) both_started->signal();
    // Waiting on a timer suspends the coroutine without blocking its thread, which gives the two
    // calls time to overlap.
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await pause.async_wait(asio::use_awaitable);
    // With accountId 1 the sum is next++ alone, so one call answers 10 and the other 11.
    co_return next++ + draft.account_id - 1;
  });
  const char* draft = R"({"draft":{"accountId":1,"to":"a","subject":"s","html":"h","sendAt":0}})";
  PendingCall first(app_, "send_message", draft);
  PendingCall second(app_, "send_message", draft);
  auto a = first.wait(), b = second.wait();
  EXPECT_TRUE(a.ok && b.ok);
  // Which call gets which number depends on scheduling, so the test asks only that they differ.
  EXPECT_NE(a.text, b.text);
}

TEST_F(DispatchTest, BodyThatThrowsStillAnswers) {
  // The exception's own text becomes the rejection. If it escaped the dispatcher instead, the page
  // would be left without an answer.
  app_.commands().add<"list_rules">(
      [](AppState&) -> Result<std::vector<ipc::Rule>> { throw std::runtime_error("out of memory"); });
  EXPECT_EQ(call("list_rules"), rejected("out of memory"));
}

}  // namespace
}  // namespace larkpost::testing
