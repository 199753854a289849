#include "sending/delivery.h"

#include "accounts/accounts.h"
#include "app/sync_workers.h"
#include "core/deadline.h"
#include "imap/pool.h"
#include "smtp/outgoing.h"
#include "smtp/transport.h"
#include "store/contacts.h"
#include "store/moves.h"

#include <cstdio>

namespace larkpost::sending {

namespace {

// A message is worth 5 uses of each recipient: sent mail says more than received mail.
constexpr int64_t kSentContactWeight = 5;
constexpr int64_t kMaxRetryMinutes = 30;

// A message delivered within this time of being written keeps the moment it was written; the
// longest undo window is 30 s.
constexpr std::chrono::seconds kSentAtOnce{60};

// A message leaves dated when it goes out: one scheduled for the morning would otherwise be dated
// the evening before it was sent and sort into the recipient's past.
std::string dated_for_delivery(const std::string& raw, int64_t now) {
  const std::chrono::sys_seconds leaving{std::chrono::seconds(now)};
  const auto written = smtp::built_date(raw);
  if (written && leaving - *written <= kSentAtOnce) return raw;
  return smtp::with_date(raw, leaving);
}

nlohmann::ordered_json failure_payload(const DueOutboxRow& row, const std::string& text) {
  return {{"id", row.id}, {"subject", row.subject}, {"error", text}};
}

asio::awaitable<Result<imap::SessionCredentials>> read_imap_credentials(App& app, accounts::TokenSource tokens,
                                                                        int64_t account_id) {
  LP_CO_ASSIGN(auto login, co_await accounts::login_credentials(app, account_id, tokens));
  co_return imap::SessionCredentials{std::move(login.settings.imap), std::move(login.secret)};
}

// Steps up to the transfer; answers the account's settings for the Sent copy.
asio::awaitable<Result<ipc::AccountSettings>> transfer(App& app, const DeliveryOptions& options,
                                                       const DueOutboxRow& row) {
  LP_CO_ASSIGN(auto login, co_await accounts::login_credentials(app, row.account_id, options.tokens));
  if (!login.settings.smtp) co_return error(ErrorKind::Permanent, "This account has no outgoing (SMTP) server.");
  LP_CO_ASSIGN(auto transport, smtp::smtp_transport(*login.settings.smtp, login.secret, options.trust));
  for (const auto& recipient : row.recipients) LP_CO_TRY(smtp::check_bare_address(recipient));
  LP_CO_TRY(smtp::check_bare_address(row.mail_from));
  if (row.recipients.empty()) co_return error(ErrorKind::Permanent, "missing destination address, invalid envelope");
  // Named, not written inside the co_await: GCC 12 destroys such a temporary twice.
  const smtp::Envelope envelope{row.mail_from, row.recipients};
  auto sent = co_await smtp::send_message(transport, envelope, row.raw);
  if (!sent) co_return error(sent.kind(), "The outgoing server did not accept the message: " + sent.error());
  co_return std::move(login.settings);
}

// The account's idle session first; when the append fails on it (gone stale, say), a new
// session, whose failure counts.
asio::awaitable<Status> append_sent_copy(App& app, AppState& state, const DeliveryOptions& options, int64_t account_id,
                                         const std::string& path, const std::string& raw) {
  auto credentials = imap_credentials(app, options.tokens);
  net::TlsTrust trust = options.trust;
  LP_CO_ASSIGN(auto session, co_await borrow_session(state, account_id, credentials, trust));
  if (!co_await session->append(path, "\\Seen", raw)) {
    LP_CO_ASSIGN(session, co_await imap::open_session(account_id, credentials, std::move(trust)));
    LP_CO_TRY(co_await session->append(path, "\\Seen", raw));
  }
  co_await return_session(state, account_id, std::move(session));
  co_return Status{};
}

void report_copy_failure(App& app, const DueOutboxRow& row, const std::string& text) {
  std::fprintf(stderr, "Sent, but no copy was saved in Sent: %s\n", text.c_str());
  (void)app.emit("sent-copy-failed", failure_payload(row, text));
}

// After a successful transfer nothing may lead to the message being sent again: bookkeeping
// failures are reported like a missing copy, and a row that cannot be deleted stays marked as
// delivered.
asio::awaitable<void> finish_sent(App& app, AppState& state, const DeliveryOptions& options, const DueOutboxRow& row,
                                  const ipc::AccountSettings& settings) {
  Result<std::optional<store::FolderRef>> sent_folder = [&] {
    auto db = state.db.lock();
    for (const auto& recipient : row.recipients)
      (void)store::record_contact_use(*db, "", recipient, kSentContactWeight, options.now());
    return store::find_folder_by_role(*db, row.account_id, "sent");
  }();
  if (!sent_folder) {
    report_copy_failure(app, row, sent_folder.error());
  } else if (*sent_folder && settings.imap && !accounts::uses_google_oauth(settings)) {
    Status copied = co_await append_sent_copy(app, state, options, row.account_id, (*sent_folder)->path, row.raw);
    if (!copied) report_copy_failure(app, row, copied.error());
  }
  {
    auto db = state.db.lock();
    state.outbox_marks.in_delivery.erase(row.id);
    if (!db->execute("DELETE FROM outbox WHERE id = ?1", row.id)) state.outbox_marks.delivered.insert(row.id);
  }
  (void)app.emit("outbox-changed", row.id);
  wake_sync_worker(state, row.account_id);
}

void finish_failed(App& app, AppState& state, const DeliveryOptions& options, const DueOutboxRow& row,
                   const std::string& text) {
  std::fprintf(stderr, "Could not send a message (attempt %lld): %s\n", static_cast<long long>(row.attempts + 1),
               text.c_str());
  const int64_t retry_at = options.now() + std::min(row.attempts + 1, kMaxRetryMinutes) * 60;
  {
    auto db = state.db.lock();
    state.outbox_marks.in_delivery.erase(row.id);
    (void)db->execute("UPDATE outbox SET attempts = attempts + 1, last_error = ?2, send_after = ?3 WHERE id = ?1",
                      row.id, text, retry_at);
  }
  (void)app.emit("send-failed", failure_payload(row, text));
}

}  // namespace

imap::CredentialsProvider imap_credentials(App& app, const accounts::TokenSource& tokens) {
  return [&app, tokens](int64_t account_id) { return read_imap_credentials(app, tokens, account_id); };
}

asio::awaitable<void> send_due_outbox(App& app, StatePtr state, const DeliveryOptions& options, DueOutboxRow row) {
  // The Sent copy is the message as it went out, date included.
  row.raw = dated_for_delivery(row.raw, options.now());
  auto outcome = co_await with_deadline(transfer(app, options, row), options.cap);
  if (!outcome) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.cap).count();
    finish_failed(app, *state, options, row,
                  "The outgoing server did not accept the message: the delivery did not finish within " +
                      std::to_string(seconds) + " seconds");
  } else if (!*outcome) {
    finish_failed(app, *state, options, row, outcome->error());
  } else {
    co_await finish_sent(app, *state, options, row, **outcome);
  }
}

asio::awaitable<void> deliver_rows(App& app, StatePtr state, DeliveryOptions options, std::vector<DueOutboxRow> rows) {
  for (auto& row : rows) {
    bool picked = [&] {
      auto db = state->db.lock();
      auto present = db->query_optional(
          "SELECT 1 FROM outbox WHERE id = ?1", [](const db::Row&) { return true; }, row.id);
      if (!present || !*present) return false;
      state->outbox_marks.in_delivery.insert(row.id);
      return true;
    }();
    if (picked) co_await send_due_outbox(app, state, options, std::move(row));
  }
}

}  // namespace larkpost::sending
