// Arbitrary request lines through the redirect listener's reading of the browser's request. Besides
// crashes it checks that every value read is UTF-8, since the values reach the page's texts.
#include "oauth/redirect_request.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check_text(const std::optional<std::string>& value) {
  if (value && !g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto request = larkpost::oauth::read_redirect_request(line)) {
    check_text(request->code);
    check_text(request->state);
    check_text(request->error);
  }
  return 0;
}
