// Feeds arbitrary server bytes through the IMAP response framer and parser, as the client does.
#include "imap/response.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace larkpost::imap;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks how the bytes arrive, so that partial reads are exercised too.
  size_t step = input.empty() ? 1 : static_cast<unsigned char>(input.front()) % 64 + 1;
  ResponseFramer framer;
  size_t start = 0, received = 0;
  while (start < input.size()) {
    received = std::min(input.size(), received + step);
    auto length = framer.complete_length(input.substr(start, received - start));
    if (!length) break;
    if (*length == 0) {
      if (received == input.size()) break;
      continue;
    }
    auto response = parse_response(input.substr(start, *length));
    if (response) {
      if (auto* fetch = std::get_if<FetchData>(&*response)) {
        (void)fetch->body("BODY.PEEK[HEADER]");
        FetchData copy = *fetch;
        copy.merge(FetchData(*fetch));
      }
    }
    start += *length;
    received = std::max(received, start);
  }
  (void)requested_items(input);
  (void)parse_internal_date(input);
  return 0;
}
