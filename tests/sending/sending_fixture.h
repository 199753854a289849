/*
 * Provides the base class for tests that send mail through the running app and then look at the
 * servers. The helper processes are started for a suite and shared by its tests, while the
 * database, runtime, app and clock are new for each test. SetUp wires them together: state into
 * the app, the peer's certificate authority and the fake clock into options_, and options_ into
 * the registered commands. Tests act through call() or write rows directly with queue() and
 * exec(), then read the outcome with integer(), delivered() and sent_copies(). Helpers that touch
 * the database take its lock themselves, so a caller must not hold it.
 */
#pragma once
// Sending against real peers: one aiosmtpd (STARTTLS, implicit TLS and plain ports) and one
// Dovecot for the whole test program, a fresh encrypted database per test, and a desktop that
// records events from any thread.
#include "accounts/secrets.h"
#include "db/database.h"
#include "imap/session.h"
#include "net/base64.h"
#include "peers.h"
#include "platform/desktop_fakes.h"
#include "sending/send.h"
#include "sending/ticker.h"
#include "smtp/outgoing.h"
#include "support/command_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>

namespace larkpost::testing {

// Stands in for the desktop. Events are kept in the order they are emitted and handed out as
// copies, so a test can inspect them while other threads go on emitting. Window, tray and
// notification calls do nothing and report success where they return a status.
class EventLog : public Desktop {
 public:
  void set_start_at_login(bool) override {}
  Status build_tray(App&) override { return {}; }
  void show_main_window() override {}
  Status emit(std::string_view event, const std::string& payload_json) override {
    std::lock_guard g(mutex_);
    events_.emplace_back(std::string(event), payload_json);
    return {};
  }
  Status notify(const std::string&, const std::string&) override { return {}; }
  void quit() override {}
  platform::Opener& opener() override { return opener_; }
  platform::FileDialog& file_dialog() override { return dialog_; }

  std::vector<std::string> payloads(std::string_view event) {
    std::lock_guard g(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_)
      if (name == event) out.push_back(payload);
    return out;
  }
  size_t size() {
    std::lock_guard g(mutex_);
    return events_.size();
  }

 private:
  // Guards events_ alone. The opener and the dialog are handed out by reference without it.
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  platform::RecordingOpener opener_;
  platform::ScriptedFileDialog dialog_;
};

// A clock the test moves by hand.
struct FakeClock {
  // Shared, so that the function given to options_ and the test see the same value, and atomic,
  // because runtime threads read it while the test moves it.
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1'800'000'000);
  std::function<int64_t()> function() const {
    // Captures the pointer and not the FakeClock, so the function stays valid even if it outlives
    // the clock object.
    return [now = now] { return now->load(); };
  }
};

class SendingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Dovecot comes first because the SMTP peer is started with the password that Dovecot reports.
    dovecot_ = new HelperProcess(std::filesystem::path(LARKPOST_TEST_DIR) / "../imap/dovecot_server.py");
    imap_password_ = dovecot_->info()["users"]["alice"].get<std::string>();
    // Alice's account shares its password between the two servers.
    smtp_ = new HelperProcess(std::filesystem::path(LARKPOST_TEST_DIR) / "../accounts/data/smtp_peer.py",
                              {"alice", imap_password_});
  }
  static void TearDownTestSuite() {
    delete smtp_;
    delete dovecot_;
  }

  SendingTest() : app_(runtime_, keyring_, desktop_) {}

  void SetUp() override {
    auto conn = db::open_database(home_.path() / "larkpost.db", std::string(64, 'e'));
    ASSERT_TRUE(conn) << conn.error();
    // The opened connection moves into the state. From here on it is reached through
    // state_->db.lock().
    state_ = std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime_.executor());
    app_.set_state(state_);
    // Trusts the authority the SMTP peer reports, so that TLS connections to it can be verified.
    options_.trust = net::TlsTrust(read_file(smtp_->info()["ca"].get<std::string>()));
    options_.now = clock_.function();
    // options_ must be complete before this line, because the commands are registered with it.
    sending::register_commands(app_.commands(), options_);
    // The spool is shared by the suite's tests. This count marks where this test's messages begin.
    spooled_before_ = spool_count();
  }
  // Stops background work such as a ticker before the members it uses are destroyed.
  void TearDown() override { runtime_.stop(); }

  // Blocks until the command has answered.
  Answer call(std::string_view name, std::string_view args = "{}") { return PendingCall(app_, name, args).wait(); }

  static uint16_t smtp_port(const char* which) { return smtp_->info()[which].get<uint16_t>(); }
  static uint16_t imap_port() { return dovecot_->info()["plain"].get<uint16_t>(); }

  // An account signing in as alice on both servers, with a Sent folder unless told otherwise.
  int64_t account(const std::string& address, const std::string& smtp_security = "starttls",
                  std::optional<uint16_t> smtp_port_override = std::nullopt, bool with_imap = true,
                  bool with_sent = true) {
    // An explicit port wins. Otherwise "tls" picks the implicit TLS port, "none" the plain one,
    // and any other value the STARTTLS one.
    uint16_t port = smtp_port_override ? *smtp_port_override
                                       : smtp_port(smtp_security == "tls"    ? "tls"
                                                   : smtp_security == "none" ? "plain"
                                                                             : "starttls");
    nlohmann::json settings = {
        {"smtp", {{"host", "localhost"}, {"port", port}, {"security", smtp_security}, {"username", "alice"}}}};
    if (with_imap)
      settings["imap"] = {{"host", "localhost"}, {"port", imap_port()}, {"security", "none"}, {"username", "alice"}};
    int64_t id = 0;
    {
      // The lock is held from the insert until the id is read, so no other insert can change
      // last_insert_rowid in between.
      auto db = state_->db.lock();
      (void)db
          ->execute("INSERT INTO accounts (address, display_name, kind, settings) VALUES (?1, 'Alice', 'imap', ?2)",
                    address, settings.dump())
          .value();
      id = db->last_insert_rowid();
      if (with_sent)
        (void)db->execute("INSERT INTO folders (account_id, path, name, role) VALUES (?1, 'Sent', 'Sent', 'sent')", id)
            .value();
    }
    // The secret is stored under the address, so it must be the same text as in the accounts row.
    // The servers still see the user name alice, whatever the address is.
    EXPECT_TRUE(accounts::keyring_set_secret(keyring_, address, imap_password_));
    return id;
  }

  // Puts a row straight into the outbox, without the checks of send_message and without waking the
  // ticker. Sender and To header are fixed; the recipients go into the envelope alone and may be
  // empty.
  int64_t queue(int64_t account_id, const std::string& subject, std::vector<std::string> recipients,
                int64_t send_after = 0) {
    auto built = smtp::build_outgoing_message({.from_address = "alice@example.com",
                                               .to = "x@example.com",
                                               .subject = subject,
                                               .html = "<p>" + subject + "</p>"});
    auto db = state_->db.lock();
    return sending::insert_outbox(*db, account_id, built->raw, send_after, "alice@example.com", recipients,
                                  recipients.empty() ? "" : recipients[0], subject)
        .value();
  }

  sending::DueOutboxRow due_row(int64_t id) {
    auto db = state_->db.lock();
    // The largest possible time makes every scheduled row count as due, so a row set for the
    // future can be fetched too.
    auto rows = sending::due_outbox_rows(*db, std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(rows.ok());
    for (auto& row : *rows)
      if (row.id == id) {
        // Marks the row as being delivered under the same lock that read it, before it is handed
        // to send_due_outbox.
        state_->outbox_marks.in_delivery.insert(id);
        return row;
      }
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  // Runs one delivery to its end without a ticker.
  void deliver(int64_t id) { run_task(runtime_, sending::send_due_outbox(app_, state_, options_, due_row(id))); }

  // Reads the first column of the first row, so the query has to yield one. A count always does.
  int64_t integer(const std::string& sql) {
    auto db = state_->db.lock();
    return db->query_row(sql, [](const db::Row& r) { return r.int64(0); }).value();
  }
  void exec(const std::string& sql) {
    auto db = state_->db.lock();
    // A fatal assertion ends exec() but not the test that called it, which goes on with a recorded
    // failure.
    ASSERT_TRUE(db->execute_batch(sql));
  }

  static size_t spool_count() {
    size_t n = 0;
    // Only whole messages: the server writes each one under another name first.
    for (auto& entry : std::filesystem::directory_iterator(smtp_->info()["spool"].get<std::string>()))
      n += entry.path().extension() == ".json";
    return n;
  }
  // The messages aiosmtpd received during this test.
  std::vector<nlohmann::json> delivered() {
    std::vector<nlohmann::json> out;
    std::filesystem::path spool = smtp_->info()["spool"].get<std::string>();
    // Files are numbered from 1 without gaps. With 3 in the spool at SetUp, reading starts at
    // 4.json and stops at the first number that does not exist.
    for (size_t n = spooled_before_ + 1; std::filesystem::exists(spool / (std::to_string(n) + ".json")); ++n)
      out.push_back(nlohmann::json::parse(read_file(spool / (std::to_string(n) + ".json"))));
    return out;
  }

  // Alice's own session on Dovecot, for looking at what the program stored there.
  static asio::awaitable<Result<imap::SessionPtr>> login() {
    net::ServerSettings server{"localhost", imap_port(), net::Security::None, "alice"};
    net::LoginSecret secret = net::Password{imap_password_};
    return imap::connect_imap(std::move(server), std::move(secret));
  }

  // The number of messages in Dovecot's Sent folder whose subject holds `subject`.
  size_t sent_copies(const std::string& subject) {
    // Nothing here empties the Sent folder between tests, so each test needs subjects of its own.
    // A failed search is recorded as a failure and counts as 0.
    auto count = run_task(runtime_, [](std::string subject) -> asio::awaitable<Result<size_t>> {
      LP_CO_ASSIGN(auto session, co_await login());
      LP_CO_TRY(co_await session->select("Sent"));
      const std::string criteria = "SUBJECT \"" + subject + "\"";
      LP_CO_ASSIGN(auto uids, co_await session->uid_search(criteria));
      co_return uids.size();
    }(subject));
    EXPECT_TRUE(count.ok()) << count.error();
    return count.ok() ? *count : 0;
  }

  // The limit only ends a failing wait: it is generous so that a loaded machine never fails one.
  template <class F>
  bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, in case the condition came true during the final sleep.
    return condition();
  }

  static inline HelperProcess* dovecot_ = nullptr;
  static inline HelperProcess* smtp_ = nullptr;
  static inline std::string imap_password_;

  TempHome home_;
  Runtime runtime_{3};
  platform::MemoryKeyring keyring_;
  EventLog desktop_;
  // Declared after the runtime, keyring and desktop it is built from, so they are constructed
  // before it and destroyed after it.
  App app_;
  std::shared_ptr<AppState> state_;
  FakeClock clock_;
  sending::DeliveryOptions options_;
  size_t spooled_before_ = 0;
};

}  // namespace larkpost::testing
