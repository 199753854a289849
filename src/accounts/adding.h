#pragma once
// Adding accounts: with a password after both servers accepted the sign-in (add_account), and
// through Google's sign-in in the browser (google_sign_in).
#include "accounts/credentials.h"
#include "app/commands.h"
#include "oauth/browser.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace larkpost::accounts {

using ImapSession = std::shared_ptr<imap::Session>;

// The sign-in tests a new account must pass, and what the new account is connected with. The
// tests take their arguments by reference: the caller awaits them within the same expression.
struct AccountServices {
  // Connects to the incoming server and signs in; the session becomes the account's pooled one.
  std::function<asio::awaitable<Result<ImapSession>>(const ipc::ServerSettings&, const LoginSecret&)> test_imap_sign_in;
  // Connects to the outgoing server, signs in and closes. Fails with the text the user sees.
  std::function<asio::awaitable<Status>(const ipc::ServerSettings&, const LoginSecret&)> test_smtp_sign_in;
  // Where Google's sign-in page opens.
  oauth::Browser* browser = nullptr;
  // Google's endpoints and the clock of the access-token cache.
  TokenSource tokens;
  // How long the browser has to come back with the sign-in's answer.
  std::chrono::seconds browser_wait{300};
};

// Google's servers for an account signed in through Google's sign-in.
ipc::ServerSettings google_imap_server(const std::string& address);
ipc::ServerSettings google_smtp_server(const std::string& address);

Task<ipc::AccountInfo> add_account(App& app, StatePtr state, ipc::NewAccount account, const AccountServices& services);

Task<ipc::AccountInfo> google_sign_in(App& app, StatePtr state, std::string address, std::string display_name,
                                      const AccountServices& services);

}  // namespace larkpost::accounts
