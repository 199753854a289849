#include "oauth/token_requests.h"

#include "ipc/json_value.h"

#include <curl/curl.h>
#include <glib.h>

#include <limits>
#include <set>

namespace larkpost::oauth {

namespace {

constexpr const char* kDecodeFailure = "error decoding response body";

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// How a refusal of the token endpoint reads to whoever might try again. The OAuth error code
// (RFC 6749, 5.2) tells a withdrawn or expired grant from a request that is wrong in itself.
ErrorKind refusal_kind(long status, std::string_view body) {
  if (status == 408 || status == 429 || status >= 500) return ErrorKind::Transient;
  if (status == 401) return ErrorKind::Auth;
  auto json = ipc::parse_json_text(body);
  const ipc::JsonValue* code = json && json->kind == ipc::JsonValue::Kind::Object ? json->find("error") : nullptr;
  if (code && code->kind == ipc::JsonValue::Kind::String &&
      (code->text == "invalid_grant" || code->text == "invalid_client" || code->text == "unauthorized_client"))
    return ErrorKind::Auth;
  return ErrorKind::Permanent;
}

// A transport failure is worth another try unless it is about the request or the peer's identity.
ErrorKind transport_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY: return ErrorKind::Internal;
    case CURLE_PEER_FAILED_VERIFICATION: return ErrorKind::Permanent;
    default: return ErrorKind::Transient;
  }
}

std::string status_text(long status) {
  std::string out = std::to_string(status);
  if (auto phrase = reason_phrase(status); !phrase.empty()) {
    out += ' ';
    out += phrase;
  }
  return out;
}

}  // namespace

Result<Tokens> decode_tokens(std::string_view body) {
  LP_ASSIGN(auto json, ipc::parse_json_text(body));
  if (json.kind != ipc::JsonValue::Kind::Object) return error("invalid type: expected struct Tokens");
  Tokens tokens;
  bool has_access_token = false;
  std::set<std::string> seen;
  for (const auto& member : json.members) {
    if (!seen.insert(member.key).second) return error("duplicate field `" + member.key + "`");
    const auto& v = member.value;
    if (member.key == "access_token") {
      if (v.kind != ipc::JsonValue::Kind::String) return error("invalid type for `access_token` in struct Tokens");
      tokens.access_token = v.text;
      has_access_token = true;
    } else if (member.key == "expires_in") {
      if (v.kind == ipc::JsonValue::Kind::Signed) {
        tokens.expires_in = v.signed_value;
      } else if (v.kind == ipc::JsonValue::Kind::Unsigned &&
                 v.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        tokens.expires_in = static_cast<int64_t>(v.unsigned_value);
      } else {
        return error("invalid value for `expires_in` in struct Tokens");
      }
    } else if (member.key == "refresh_token") {
      if (v.kind == ipc::JsonValue::Kind::String) tokens.refresh_token = v.text;
      else if (!v.is_null()) return error("invalid type for `refresh_token` in struct Tokens");
    }
  }
  if (!has_access_token) return error("missing field `access_token`");
  return tokens;
}

std::string clean_server_text(std::string_view text, size_t limit) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (size_t n = 0; n < limit && p < end; ++n) p = g_utf8_next_char(p);
  if (p > end) p = end;
  return std::string(text.data(), p);
}

OAuthHttpClient::~OAuthHttpClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

OAuthHttpClient::OAuthHttpClient(OAuthHttpClient&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Result<OAuthHttpClient> oauth_http_client() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CURL* curl = initialised ? curl_easy_init() : nullptr;
  if (!curl) return error("Could not start an HTTPS client.");
  OAuthHttpClient client(curl);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kOAuthRequestLimit).count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  return client;
}

Result<HttpReply> OAuthHttpClient::post_form(const std::string& url, const FormPairs& pairs) {
  CURL* curl = static_cast<CURL*>(handle_);
  std::string body = form_urlencode(pairs);
  HttpReply reply;
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  CURLcode rc = curl_easy_perform(curl);
  // The form holds secrets; the handle must not keep a pointer to it past this call.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    std::string why = message[0] ? message : curl_easy_strerror(rc);
    return error(transport_kind(rc), "error sending request for url (" + url + "): " + why);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

namespace {

// Blocking: one token request with its own client.
Result<Tokens> request_tokens(const std::string& url, const FormPairs& pairs) {
  LP_ASSIGN(auto http, oauth_http_client());
  LP_ASSIGN(auto reply, http.post_form(url, pairs));
  if (reply.status >= 200 && reply.status <= 299) {
    auto tokens = decode_tokens(reply.body);
    if (!tokens) return error(ErrorKind::Protocol, kDecodeFailure);
    return tokens;
  }
  // A reply that is not text counts as an empty one.
  bool is_text = g_utf8_validate(reply.body.data(), static_cast<gssize>(reply.body.size()), nullptr);
  return error(refusal_kind(reply.status, reply.body),
               "Google refused the sign-in (" + status_text(reply.status) +
                   "): " + (is_text ? clean_server_text(reply.body, kServerTextLimit) : std::string()));
}

}  // namespace

asio::awaitable<Result<Tokens>> post_token_request(Runtime& runtime, FormPairs pairs, const GoogleOAuthClient& client) {
  auto request = [url = client.token_endpoint, pairs = std::move(pairs)] { return request_tokens(url, pairs); };
  co_return co_await runtime.run_blocking(std::move(request));
}

asio::awaitable<void> revoke_token(Runtime& runtime, std::string refresh_token, std::string revocation_endpoint) {
  FormPairs form;
  form.emplace_back("token", std::move(refresh_token));
  auto revoke = [endpoint = std::move(revocation_endpoint), form = std::move(form)] {
    if (auto http = oauth_http_client()) (void)http->post_form(endpoint, form);
  };
  (void)co_await runtime.run_blocking(std::move(revoke));
}

}  // namespace larkpost::oauth
