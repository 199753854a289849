/*
 * Takes a new account from what the user entered to a running sync. Both ways in normalise the
 * address, refuse one already present, prove the sign-in, put the secret in the keyring, and only
 * then insert the row and pass the tested session to start_account. add_account works with a
 * password; google_sign_in sends the browser to Google, waits on a loopback listener for the code
 * and leaves the rest to complete_google_sign_in. A failed step returns early, so no row is made
 * when a sign-in test or the keyring write fails.
 */
#include "accounts/adding.h"

#include "accounts/accounts.h"
#include "accounts/secrets.h"
#include "app/sync_workers.h"
#include "core/unicode_text.h"
#include "imap/pool.h"
#include "oauth/redirect_listener.h"
#include "oauth/token_requests.h"

#include <optional>

namespace larkpost::accounts {

namespace {

using asio::ip::tcp;

std::string normalised_address(const std::string& address) { return lowercase_unicode(trim_unicode(address)); }

// Fails with "That account is already added." when the address is an account's already.
Status check_not_added(AppState& state, const std::string& address) {
  // The lock ends with this function and insert takes it again later, so the database is not held
  // during the network and browser waits in between.
  auto conn = state.db.lock();
  LP_ASSIGN(auto accounts, query_accounts(*conn));
  for (const auto& account : accounts)
    if (account.address == address) return error("That account is already added.");
  return {};
}

asio::awaitable<Status> store_secret(App& app, std::string address, std::string secret) {
  // The closure owns its address and secret because it is handed to run_blocking; the keyring is
  // only referenced and must outlive the call.
  auto store = [&keyring = app.keyring(), address = std::move(address), secret = std::move(secret)] {
    return keyring_set_secret(keyring, address, secret);
  };
  auto stored = co_await app.runtime().run_blocking(std::move(store));
  if (!stored) co_return error(save_secret_failure(stored.error()));
  co_return Status{};
}

Result<int64_t> insert(AppState& state, const std::string& address, const std::string& display_name,
                       const std::string& kind, const ipc::AccountSettings& settings) {
  auto conn = state.db.lock();
  return insert_account(*conn, address, display_name, kind, settings);
}

// The last steps of both ways of adding: the tested session goes to the pool as the account's
// idle one, and the account's sync loop starts.
asio::awaitable<void> start_account(App& app, AppState& state, int64_t id, ImapSession session) {
  co_await imap::put_back_session(state.imap_sessions, id, std::move(session));
  start_sync_worker(app, id);
}

// Steps after the browser came back with a code: tokens, the IMAP test, the keyring, the row.
asio::awaitable<Result<ipc::AccountInfo>> complete_google_sign_in(App& app, AppState& state, const std::string& address,
                                                                  const std::string& display_name,
                                                                  const oauth::GoogleOAuthClient& client,
                                                                  const std::string& code, const std::string& verifier,
                                                                  const std::string& redirect_uri,
                                                                  const AccountServices& services) {
  oauth::FormPairs grant;
  grant.emplace_back("client_id", client.client_id);
  grant.emplace_back("client_secret", client.client_secret);
  grant.emplace_back("code", code);
  // The verifier and the redirect address must be the ones behind the authorization URL: Google
  // checks the verifier against the challenge sent there, and the redirect address against the one
  // it was given.
  grant.emplace_back("code_verifier", verifier);
  grant.emplace_back("grant_type", "authorization_code");
  grant.emplace_back("redirect_uri", redirect_uri);
  auto tokens = co_await oauth::post_token_request(app.runtime(), std::move(grant), client);
  if (!tokens) co_return std::move(tokens).take_error();
  // Access tokens expire. The refresh token is what goes into the keyring below, so without one
  // the account could not get new access tokens later.
  if (!tokens->refresh_token)
    co_return error(
        "Google did not return a refresh token. Remove Larkpost under \"Third-party access\" in your Google account "
        "and try again.");

  // Named, not temporaries: GCC 12 destroys some temporaries of a co_await expression twice.
  const ipc::ServerSettings imap = google_imap_server(address);
  const LoginSecret access_token = AccessToken{tokens->access_token};
  auto session = co_await services.test_imap_sign_in(imap, access_token);
  if (!session) co_return std::move(session).take_error();

  LP_CO_TRY(co_await store_secret(app, address, *tokens->refresh_token));

  ipc::AccountSettings settings{google_imap_server(address), google_smtp_server(address), true};
  auto id = insert(state, address, display_name, "gmail", settings);
  if (!id) co_return std::move(id).take_error();

  // The cache entry needs the new id, so this waits for the insert; it comes before start_account
  // so that the token just obtained is there when the sync loop starts.
  cache_access_token(state, *id, tokens->access_token, token_expiry(services.tokens.now(), tokens->expires_in));
  co_await start_account(app, state, *id, std::move(*session));
  co_return ipc::AccountInfo{*id, address, display_name, "gmail", std::nullopt};
}

}  // namespace

ipc::ServerSettings google_imap_server(const std::string& address) {
  return {kGoogleImapHost, 993, ipc::Security::Tls, address};
}

ipc::ServerSettings google_smtp_server(const std::string& address) {
  return {kGoogleSmtpHost, 465, ipc::Security::Tls, address};
}

Task<ipc::AccountInfo> add_account(App& app, StatePtr state, ipc::NewAccount account, const AccountServices& services) {
  std::string address = normalised_address(account.address);
  if (address.find('@') == std::string::npos) co_return error("Enter a full email address.");
  LP_CO_TRY(check_not_added(*state, address));
  if (!account.imap) co_return error("Enter the incoming mail server.");

  // The password is used exactly as entered; each server signs in with its own user name. Named,
  // not a temporary: GCC 12 destroys some temporaries of a co_await expression twice.
  const LoginSecret password = Password{account.password};
  auto session = co_await services.test_imap_sign_in(*account.imap, password);
  if (!session) co_return std::move(session).take_error();
  if (account.smtp) {
    LP_CO_TRY(co_await services.test_smtp_sign_in(*account.smtp, password));
  }

  // The move gives up account.password, so it has to follow its last use; the tests worked on the
  // copy in password.
  LP_CO_TRY(co_await store_secret(app, address, std::move(account.password)));

  ipc::AccountSettings settings{std::move(account.imap), std::move(account.smtp), false};
  // The oauth flag is false here, so the IMAP host alone decides: imap.gmail.com gives "gmail",
  // imap.example.org gives "imap".
  std::string kind = uses_google_oauth(settings) ? "gmail" : "imap";
  std::string display_name = trim_unicode(account.display_name);
  auto id = insert(*state, address, display_name, kind, settings);
  if (!id) co_return std::move(id).take_error();

  co_await start_account(app, *state, *id, std::move(*session));
  co_return ipc::AccountInfo{*id, address, display_name, kind, std::nullopt};
}

Task<ipc::AccountInfo> google_sign_in(App& app, StatePtr state, std::string address, std::string display_name,
                                      const AccountServices& services) {
  address = normalised_address(address);
  if (address.find('@') == std::string::npos) co_return error("Enter your full Gmail address.");
  display_name = trim_unicode(display_name);
  LP_CO_TRY(check_not_added(*state, address));
  auto client = oauth::google_client_credentials(state->db, services.tokens.endpoints);
  if (!client) co_return std::move(client).take_error();

  asio::error_code ec;
  tcp::acceptor listener(app.runtime().executor());
  // Port 0 lets the system choose a free port, which local_endpoint reports below; the loopback
  // address keeps the listener out of reach of other machines.
  tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  listener.open(loopback.protocol(), ec);
  if (!ec) listener.bind(loopback, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return error(ec.message());
  auto port = listener.local_endpoint(ec).port();
  if (ec) co_return error(ec.message());
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port);

  // The verifier stays in this process until the code is exchanged, with only its challenge in the
  // URL. The state value goes out in the URL and is what the redirect's answer is expected to
  // carry back.
  std::string verifier = oauth::random_urlsafe_token();
  std::string expected_state = oauth::random_urlsafe_token();
  auto url =
      oauth::google_authorization_url(*client, redirect_uri, oauth::pkce_challenge(verifier), expected_state, address);
  if (!url) co_return std::move(url).take_error();
  // The listener is already listening and its port is part of the URL, so even a quick redirect
  // finds it.
  LP_CO_TRY(services.browser->open(*url));

  auto answer = co_await oauth::serve_sign_in_redirect(listener, std::move(expected_state), services.browser_wait);
  // Closed before the answer is looked at, so that success and failure both release the port.
  listener.close(ec);
  if (!answer) co_return std::move(answer).take_error();

  // The result is kept instead of returned at once, because the waiting browser page must hear of
  // a failure too.
  auto added = co_await complete_google_sign_in(app, *state, address, display_name, *client, answer->code(), verifier,
                                                redirect_uri, services);
  // Only now does the browser's page say how the sign-in ended.
  co_await answer->finish(added.ok());
  co_return added;
}

}  // namespace larkpost::accounts
