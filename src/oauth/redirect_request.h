#pragma once
// The browser's redirect request as the loopback listener reads it, with no I/O: the request line
// to its target, the target's query to the values a sign-in answer carries.
#include <optional>
#include <string>
#include <string_view>

namespace larkpost::oauth {

struct RedirectRequest {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// The values of a request line ("GET /?code=...&state=... HTTP/1.1"): the first of each, decoded
// as application/x-www-form-urlencoded. None for a line that is not UTF-8 or whose target does not
// make a URL; a line without a second word asks for "/".
std::optional<RedirectRequest> read_redirect_request(std::string_view request_line);

// The first value of the query parameter `name` in the URL text, decoded as
// application/x-www-form-urlencoded; none when it is absent or the text is no URL.
std::optional<std::string> redirect_query_value(std::string_view url, std::string_view name);

}  // namespace larkpost::oauth
