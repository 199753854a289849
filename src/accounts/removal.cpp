#include "accounts/removal.h"

#include "accounts/accounts.h"
#include "accounts/secrets.h"
#include "app/missing.h"
#include "ipc/json_value.h"
#include "oauth/token_requests.h"
#include "store/account_mail.h"

#include <optional>

namespace larkpost::accounts {

namespace {

// Whether the account signed in through Google's sign-in. Removal needs only this flag, so a
// settings text that no longer reads as a whole still gives it when its `oauth` member is
// readable; without the flag the account is treated as a password account.
bool signed_in_with_google(db::Connection& conn, int64_t id) {
  if (auto stored = load_account_settings(conn, id)) return stored->settings.oauth;
  auto text = conn.query_row(
      "SELECT settings FROM accounts WHERE id = ?1", [](const db::Row& r) { return r.text(0); }, id);
  if (!text) return false;
  auto json = ipc::parse_json_text(*text);
  if (!json || json->kind != ipc::JsonValue::Kind::Object) return false;
  const ipc::JsonValue* oauth = json->find("oauth");
  return oauth && oauth->kind == ipc::JsonValue::Kind::Boolean && oauth->boolean;
}

// One statement group under the database lock, as a task on the blocking pool.
template <class F>
asio::awaitable<Result<int64_t>> locked_step(Runtime& runtime, db::DbHandle db, F step) {
  auto job = [db = std::move(db), step = std::move(step)]() -> Result<int64_t> {
    auto conn = db.lock();
    return step(*conn);
  };
  co_return co_await runtime.run_blocking(std::move(job));
}

}  // namespace

asio::awaitable<Status> delete_account_rows(Runtime& runtime, db::DbHandle db, int64_t id) {
  for (;;) {
    auto deleted = co_await locked_step(
        runtime, db, [id](db::Connection& conn) { return store::delete_account_messages(conn, id, kDeleteBatch); });
    if (!deleted) co_return std::move(deleted).take_error();
    if (*deleted == 0) break;
  }
  // Messages the sync loop stored after the last batch go too, so the account row is the last
  // thing of the account to be deleted. Its auth_server_<id> setting goes with the row, in one
  // transaction: a later account may be given the same id, and a failed removal keeps both.
  auto last = co_await locked_step(runtime, db, [id](db::Connection& conn) -> Result<int64_t> {
    LP_TRY(db::in_transaction(conn, [&]() -> Status {
      LP_TRY(store::delete_account_mail(conn, id));
      LP_TRY(conn.execute("DELETE FROM accounts WHERE id = ?1", id));
      return {};
    }));
    return 0;
  });
  if (!last) co_return std::move(last).take_error();
  co_return Status{};
}

Task<void> remove_account(App& app, StatePtr state, int64_t id, const oauth::GoogleEndpoints& endpoints) {
  std::string address;
  bool google_sign_in = false;
  {
    auto conn = state->db.lock();
    auto identity = or_gone(load_account_identity(*conn, id), kAccountGone);
    if (!identity) co_return std::move(identity).take_error();
    address = std::move(identity->address);
    google_sign_in = signed_in_with_google(*conn, id);
  }

  // The refresh token must be read before the keyring entry goes; the grant is withdrawn only once
  // the rows are gone, so a removal that fails leaves a working account.
  std::optional<std::string> refresh_token;
  if (google_sign_in) {
    if (auto secret = co_await load_account_secret(app.runtime(), app.keyring(), address))
      refresh_token = std::move(*secret);
  }

  LP_CO_TRY(co_await delete_account_rows(app.runtime(), state->db, id));

  // A loop whose signal is no longer registered ends at its next wake.
  state->sync_workers.with([&](auto& workers) {
    auto it = workers.find(id);
    if (it == workers.end()) return;
    auto wake = std::move(it->second);
    workers.erase(it);
    wake->signal();
  });
  {
    auto pool = co_await state->imap_sessions.lock.lock();
    state->imap_sessions.sessions.erase(id);
  }
  state->access_token_cache.with([&](auto& cache) { cache.erase(id); });

  if (refresh_token) co_await oauth::revoke_token(app.runtime(), std::move(*refresh_token), endpoints.revocation);

  auto forget = [&keyring = app.keyring(), address = std::move(address)] {
    (void)keyring_delete_secret(keyring, address);
  };
  (void)co_await app.runtime().run_blocking(std::move(forget));

  (void)app.emit("mail-changed", id);
  co_return Status{};
}

}  // namespace larkpost::accounts
