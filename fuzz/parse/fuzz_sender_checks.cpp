// Header blocks through the sender checks: the Authentication-Results server name and results,
// and whether they confirm the sender. A text confirms exactly when its dmarc part passes, or it
// has none and its dkim part passes, and never for mail naming more than one sender.
#include "parse/headers.h"
#include "parse/safety_headers.h"
#include "parse/text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace larkpost;
  std::string block(reinterpret_cast<const char*>(data), size);
  block += "\r\n\r\n";
  const std::string auth = parse::parse_safety_headers(block).auth;
  if (!is_valid_utf8(auth)) __builtin_trap();
  std::optional<std::string> server;
  std::optional<std::string_view> dmarc, dkim;
  for (std::string_view part : parse::split_on(auth, ';')) {
    if (part.starts_with("id=") && !server) server = std::string(part.substr(3));
    if (part.starts_with("dmarc=") && !dmarc) dmarc = part;
    if (part.starts_with("dkim=") && !dkim) dkim = part;
  }
  const bool confirms = dmarc ? *dmarc == "dmarc=pass" : dkim == "dkim=pass";
  if (parse::sender_verified(auth, server) != (server && !server->empty() && confirms)) __builtin_trap();
  return 0;
}
