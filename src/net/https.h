#pragma once
// One HTTPS request with a client built for it alone (libcurl): the OAuth endpoints, the sender's
// unsubscribe address, the update manifest and the usage count. Blocking; callers run it on the
// runtime's blocking pool.
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkpost::net {

struct HttpsOptions {
  std::chrono::milliseconds time_limit{15000};  // the whole exchange
  std::string user_agent = "Larkpost";
  // Followed up to 10 times when set; otherwise a redirect is the final answer.
  bool follow_redirects = false;
  // Bypasses every proxy, the system's settings included.
  bool no_proxy = false;
  // The connection goes to this IP address (at the URL's port) without a name lookup of its own;
  // the certificate is still checked against the URL's host.
  std::optional<std::string> pinned_address;
  // The body is abandoned as soon as it grows past this many bytes.
  std::optional<size_t> body_limit;
  // When false the body is dropped as it arrives.
  bool keep_body = true;
  // When set, the body goes here piece by piece instead of into the reply; false abandons it.
  std::function<bool(std::string_view)> write_body;
  // Comma-separated schemes the client may use; tests of plain-HTTP peers widen it.
  std::string protocols = "https";
  // A certificate authority a test adds to the built-in anchors; empty means the system's own.
  std::string extra_authority_pem;
};

struct HttpsRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::string content_type;  // POST only
  std::string body;          // POST only
};

struct HttpsReply {
  long status = 0;
  std::string body;
  bool over_limit = false;  // the body passed body_limit and was abandoned
};

// The failure is the client's description of a transport failure, in the OAuth wording
// "error sending request for url (<url>): <why>".
Result<HttpsReply> https_request(const HttpsOptions& options, const HttpsRequest& request);

// The standard reason phrase of a status, or "" for a status without one.
std::string_view reason_phrase(long status);

// "404 Not Found": the status, a blank and its standard reason phrase, or "<unknown status code>".
std::string status_text(long status);

}  // namespace larkpost::net
