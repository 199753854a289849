// Whole-message parsing on arbitrary bytes: headers, bodies, attachments.
#include "parse/headers.h"
#include "parse/message.h"
#include "parse/safety_headers.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Feeds the same bytes to four parsers. The first three results are dropped, so only a crash
// counts there, while a non-empty unsubscribe text must be one that ipc::read_unsubscribe accepts,
// or the run traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  larkpost::parse::parse_full_message(bytes);
  larkpost::parse::parse_header_block(bytes);
  larkpost::parse::extract_attachment(bytes, 0);
  auto texts = larkpost::parse::parse_safety_headers(bytes);
  if (!texts.unsubscribe.empty() && !larkpost::ipc::read_unsubscribe(texts.unsubscribe).ok()) __builtin_trap();
  return 0;
}
