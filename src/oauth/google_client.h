#pragma once
// The pieces of Google's OAuth 2.0 protocol that the program speaks itself: the client record made
// from the user's own client id and secret, the PKCE values (RFC 7636, S256) and the address of
// the consent page opened in the browser.
#include "core/result.h"
#include "db/db_handle.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkpost::oauth {

// Where Google's OAuth service answers. The program always uses Google's own addresses; tests
// hand their own local server's addresses to the functions that take this record.
struct GoogleEndpoints {
  std::string authorization;
  std::string token;
  std::string revocation;
};

const GoogleEndpoints& google_endpoints();

// The one scope that grants IMAP and SMTP access to the mailbox.
inline constexpr std::string_view kGoogleMailScope = "https://mail.google.com/";

struct GoogleOAuthClient {
  std::string client_id;
  std::string client_secret;
  std::string authorization_endpoint;
  std::string token_endpoint;
};

GoogleOAuthClient google_oauth_client(std::string client_id, std::string client_secret,
                                      const GoogleEndpoints& endpoints = google_endpoints());

// The client from the settings google_client_id and google_client_secret; takes the database lock.
Result<GoogleOAuthClient> google_client_credentials(const db::DbHandle& db,
                                                    const GoogleEndpoints& endpoints = google_endpoints());

// 48 random bytes in base64url without padding: 64 characters.
std::string random_urlsafe_token();

// SHA-256 of the verifier in base64url without padding: 43 characters.
std::string pkce_challenge(std::string_view verifier);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as the WHATWG URL Standard serialises it.
std::string form_urlencode(const FormPairs& pairs);

Result<std::string> google_authorization_url(const GoogleOAuthClient& client, const std::string& redirect_uri,
                                             const std::string& code_challenge, const std::string& state,
                                             const std::string& login_hint);

}  // namespace larkpost::oauth
