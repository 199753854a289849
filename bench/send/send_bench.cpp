// Builds 1,000 messages, delivers 1,000 to aiosmtpd on loopback one after another as the ticker
// does, and measures the ticker's longest gap between ticks while a delivery waits on a server
// that accepts the connection and never answers.
#include "accounts/secrets.h"
#include "db/database.h"
#include "peers.h"
#include "sending/delivery.h"
#include "sending/ticker.h"
#include "smtp/outgoing.h"
#include "quiet_desktop.h"
#include "support/test_support.h"

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace larkpost;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 1000;

// Only the subject changes with n, so the messages weigh nearly the same: 40 short paragraphs and
// a 30,000-byte attachment.
smtp::OutgoingMessage sample(int n) {
  std::string html = "<p>Hello Bob,</p>";
  for (int i = 0; i < 40; ++i) html += "<p>Line " + std::to_string(i) + " of a message that says something.</p>";
  return {.from_name = "Alice",
          .from_address = "alice@example.com",
          .to = "Bob <bob@example.com>",
          .cc = "carol@example.com",
          .subject = "Message " + std::to_string(n) + " über nichts",
          .html = html,
          .attachments = {{"report.pdf", "application/pdf", std::string(30'000, 'x')}}};
}

// The lock is held from the INSERT to last_insert_rowid, because another insert on the connection
// in between would change that value. The function takes the lock itself, so main calls it outside
// its own locked blocks.
int64_t add_account(AppState& state, platform::Keyring& keyring, const std::string& address, uint16_t port) {
  nlohmann::json settings = {
      {"smtp", {{"host", "localhost"}, {"port", port}, {"security", "none"}, {"username", "alice"}}}};
  auto db = state.db.lock();
  (void)db->execute("INSERT INTO accounts (address, kind, settings) VALUES (?1, 'imap', ?2)", address, settings.dump());
  (void)accounts::keyring_set_secret(keyring, address, "s3cret");
  return db->last_insert_rowid();
}

}  // namespace

int main() {
  testing::HelperProcess smtp_server(LARKPOST_SMTP_HELPER);
  testing::TempHome home;
  Runtime runtime(3);
  platform::MemoryKeyring keyring;
  bench::QuietDesktop desktop;
  App app(runtime, keyring, desktop);
  auto conn = db::open_database(home.path() / "larkpost.db", std::string(64, 'b'));
  if (!conn) {
    std::fprintf(stderr, "database: %s\n", conn.error().c_str());
    return 1;
  }
  auto state = std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime.executor());
  app.set_state(state);

  // Building alone.
  std::vector<smtp::BuiltMessage> built;
  auto start = Clock::now();
  for (int n = 0; n < kMessages; ++n) built.push_back(smtp::build_outgoing_message(sample(n)).value());
  double build_seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // Delivery, one row after another.
  int64_t account = add_account(*state, keyring, "alice@example.com", smtp_server.info()["plain"].get<uint16_t>());
  std::vector<sending::DueOutboxRow> rows;
  {
    // The rows are queued and read back before the clock restarts, so the delivery figure leaves
    // out filling the outbox. The block gives up the lock before deliver_rows works on the same
    // state.
    auto db = state->db.lock();
    for (const auto& b : built)
      (void)sending::insert_outbox(*db, account, b.raw, 0, b.mail_from, b.recipients, "Bob", "bench");
    rows = sending::due_outbox_rows(*db, 0).value();
  }
  start = Clock::now();
  testing::run_task(runtime, sending::deliver_rows(app, state, {}, std::move(rows)));
  double deliver_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A row still in the outbox counts as undelivered. That is only reported: the run goes on, and
  // the rate is still worked out from kMessages.
  int64_t left = 0;
  {
    auto db = state->db.lock();
    left = db->query_row("SELECT count(*) FROM outbox", [](const db::Row& r) { return r.int64(0); }).value();
  }
  if (left != 0) std::fprintf(stderr, "%lld messages were not delivered\n", static_cast<long long>(left));

  // The ticker beside a delivery that waits on a silent server. Every tick reads the time; the
  // longest gap between readings is the longest stall.
  asio::io_context silent_io;
  // Port 0 lets the system pick a free port, which local_endpoint passes to the account below. The
  // accepted socket is neither read nor written, so the client waits for a greeting that does not
  // come.
  asio::ip::tcp::acceptor silent(silent_io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket held(silent_io);
  silent.async_accept(held, [](asio::error_code) {});
  // Started after async_accept, because run returns at once when the context has no work.
  std::thread silent_thread([&] { silent_io.run(); });
  int64_t silent_account = add_account(*state, keyring, "silent@example.com", silent.local_endpoint().port());
  {
    auto db = state->db.lock();
    auto b = smtp::build_outgoing_message(sample(0)).value();
    (void)sending::insert_outbox(*db, silent_account, b.raw, 0, b.mail_from, b.recipients, "Bob", "silent");
  }
  std::mutex mutex;
  std::vector<Clock::time_point> readings;
  sending::TickerOptions options;
  // Longer than the five-second sleep below, so the cap does not run out while readings are being
  // taken.
  options.delivery.cap = std::chrono::seconds(6);
  options.delivery.now = [&] {
    std::lock_guard g(mutex);
    readings.push_back(Clock::now());
    return store::unix_now();
  };
  runtime.spawn(sending::run_background_ticker(app, options));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  double stall_ms = 0;
  {
    std::lock_guard g(mutex);
    // Readings at 0, 1.0 and 2.3 s give 1,300 ms. The normal pause between ticks is part of each
    // gap; fewer than two readings leave 0.
    for (size_t i = 1; i < readings.size(); ++i)
      stall_ms = std::max(stall_ms, std::chrono::duration<double, std::milli>(readings[i] - readings[i - 1]).count());
  }
  // The clock hook refers to mutex and readings, so the runtime is stopped while they still exist.
  // Stopping silent_io ends run even if no client came, which lets the join return.
  runtime.stop();
  silent_io.stop();
  silent_thread.join();

  std::printf("built %d messages (%zu bytes each) in %.3f s\n", kMessages, built.front().raw.size(), build_seconds);
  std::printf("delivered %d messages over plain SMTP on loopback in %.3f s\n", kMessages, deliver_seconds);
  std::printf("send: build-per-s %.0f deliver-per-s %.0f ticker-stall-ms %.0f\n", kMessages / build_seconds,
              kMessages / deliver_seconds, stall_ms);
  return 0;
}
