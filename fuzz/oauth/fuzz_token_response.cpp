// Replies of the token endpoint through the reader of an accepted grant and the cut of a refusal's
// text, as a sign-in reads them. Besides crashes it checks that the refusal text is a UTF-8 start
// of the reply within its limit.
#include "oauth/token_response.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace larkpost::oauth;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)decode_tokens(body);
  // Only text replies are quoted.
  if (g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr)) {
    const std::string text = clean_server_text(body, 300);
    if (!body.starts_with(text) || g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) > 300) __builtin_trap();
  }
  return 0;
}
