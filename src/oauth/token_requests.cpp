#include "oauth/token_requests.h"

#include "ipc/json_value.h"
#include "net/https.h"

#include <glib.h>


namespace larkpost::oauth {

namespace {

constexpr const char* kDecodeFailure = "error decoding response body";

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

// The status and its reason phrase; a status without a standard phrase stands alone.
std::string status_text(long status) {
  std::string out = std::to_string(status);
  if (auto phrase = net::reason_phrase(status); !phrase.empty()) {
    out += ' ';
    out += phrase;
  }
  return out;
}

// Blocking: the pairs POSTed as a form by a client of its own.
Result<net::HttpsReply> post_form(const std::string& url, const FormPairs& pairs) {
  net::HttpsOptions options;
  options.time_limit = kOAuthRequestLimit;
  options.user_agent.clear();
  options.protocols = "http,https";
  net::HttpsRequest request{"POST", url, "application/x-www-form-urlencoded", form_urlencode(pairs)};
  return net::https_request(options, request);
}

}  // namespace

namespace {

// Blocking: one token request with its own client.
Result<Tokens> request_tokens(const std::string& url, const FormPairs& pairs) {
  LP_ASSIGN(auto reply, post_form(url, pairs));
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
    (void)post_form(endpoint, form);
  };
  (void)co_await runtime.run_blocking(std::move(revoke));
}

}  // namespace larkpost::oauth
