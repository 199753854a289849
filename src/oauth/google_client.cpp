/*
 * Prepares the browser half of an OAuth sign-in: it turns stored settings into a client record,
 * makes random tokens and their PKCE challenges, and composes the consent page address. Nothing
 * here contacts the network; curl only parses and prints URLs. The address carries the challenge
 * and not the verifier, so the caller has to keep the verifier, along with the state it expects
 * back in the redirect.
 */
#include "oauth/google_client.h"

#include "core/unicode_text.h"
#include "db/settings.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace larkpost::oauth {

namespace {

std::string base64url(const unsigned char* bytes, size_t size) {
  // Base64 gives four characters for each started group of three bytes, and EVP_EncodeBlock adds a
  // NUL that its return value leaves out. A 32-byte digest needs 45 bytes here, returns 44, and
  // ends as 43 characters once its single '=' is stripped.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

void append_form_component(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that bytes above 0x7f give table indexes from 0 to 15 below. UTF-8 text is
  // escaped byte by byte: "é" is C3 A9 and becomes %C3%A9.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

const GoogleEndpoints& google_endpoints() {
  static const GoogleEndpoints endpoints{
      "https://accounts.google.com/o/oauth2/v2/auth",
      "https://oauth2.googleapis.com/token",
      "https://oauth2.googleapis.com/revoke",
  };
  return endpoints;
}

GoogleOAuthClient google_oauth_client(std::string client_id, std::string client_secret,
                                      const GoogleEndpoints& endpoints) {
  return GoogleOAuthClient{std::move(client_id), std::move(client_secret), endpoints.authorization, endpoints.token};
}

Result<GoogleOAuthClient> google_client_credentials(const db::DbHandle& db, const GoogleEndpoints& endpoints) {
  // Held until return, so both settings are read under the same lock.
  auto conn = db.lock();
  LP_ASSIGN(auto id, db::read_setting(*conn, "google_client_id"));
  LP_ASSIGN(auto secret, db::read_setting(*conn, "google_client_secret"));
  std::string client_id = id ? trim_unicode(*id) : std::string();
  // An id of nothing but white space counts as missing. A missing secret is no error and goes on
  // as an empty string.
  if (client_id.empty()) return error("Enter your Google client ID in Settings, under Accounts, first.");
  return google_oauth_client(std::move(client_id), secret ? trim_unicode(*secret) : std::string(), endpoints);
}

std::string random_urlsafe_token() {
  unsigned char bytes[48];
  // The system's random source does not fail on a working Linux system; a failure here would
  // make every sign-in guessable, so it is not papered over.
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  return base64url(bytes, sizeof bytes);
}

// Hashes the verifier's characters as they stand, not the random bytes they encode, as S256
// requires.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Works as a separator test because even a pair with an empty name and value has already added
    // '='.
    if (!out.empty()) out += '&';
    append_form_component(out, name);
    out += '=';
    append_form_component(out, value);
  }
  return out;
}

Result<std::string> google_authorization_url(const GoogleOAuthClient& client, const std::string& redirect_uri,
                                             const std::string& code_challenge, const std::string& state,
                                             const std::string& login_hint) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return error("Could not build the sign-in address.");
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, client.authorization_endpoint.c_str(), 0); rc != CURLUE_OK)
    return error(curl_url_strerror(rc));
  // The pairs are appended as text: the URL parser would re-encode them in its own way.
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* text = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &text, 0); rc != CURLUE_OK)
    return error(curl_url_strerror(rc));
  std::unique_ptr<char, CurlTextDeleter> owned(text);
  char* query = nullptr;
  // An endpoint ending in "?x=1" is continued with '&', one without a query with '?'. A failed
  // lookup just means there is no query, and curl_free accepts the null pointer that leaves.
  bool has_query = curl_url_get(url.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK && query && *query;
  curl_free(query);
  std::string out(text);
  out += has_query ? '&' : '?';
  out += form_urlencode({
      {"client_id", client.client_id},
      {"redirect_uri", redirect_uri},
      {"response_type", "code"},
      {"scope", std::string(kGoogleMailScope)},
      {"code_challenge", code_challenge},
      {"code_challenge_method", "S256"},
      {"state", state},
      {"login_hint", login_hint},
      {"access_type", "offline"},
      {"prompt", "consent"},
  });
  return out;
}

}  // namespace larkpost::oauth
