// Domain names and addresses as mail writes them: the strict reading of "xn--" labels, the forms
// shown and compared, and an address header whose malformed labels must keep their spelling.
#include "parse/domain_names.h"
#include "parse/headers.h"
#include "parse/text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace larkpost::parse;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ascii_domain(text);
  (void)readable_domain(text);
  for (std::string_view label : split_on(text, '.')) {
    // A label read strictly is the one spelling that encoding its reading gives back.
    if (auto decoded = decoded_label(label); decoded && ascii_domain(*decoded) != ascii_lower(label)) __builtin_trap();
  }
  const SpelledAddressText spelled(text);
  if (text.find("XN--") == std::string_view::npos && spelled.restore(spelled.text()) != text) __builtin_trap();
  (void)parse_header_block("From: " + std::string(text) + "\r\n\r\n");
  return 0;
}
