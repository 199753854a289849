// Feeds arbitrary server bytes through the IMAP response framer and parser, as the client does.
#include "responses_in_pieces.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace larkpost::imap;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for_each_response(input, [](Response& response) {
    if (auto* fetch = std::get_if<FetchData>(&response)) {
      (void)fetch->body("BODY.PEEK[HEADER]");
      FetchData copy = *fetch;
      copy.merge(FetchData(*fetch));
    }
  });
  (void)requested_items(input);
  (void)parse_internal_date(input);
  return 0;
}
