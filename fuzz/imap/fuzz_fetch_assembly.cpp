// A server's FETCH answers arriving in pieces (the first byte picks their size), framed, parsed and
// joined per message as a fetch command joins them. A message handed on must hold every item the
// command asked for.
#include "imap/response.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace larkpost::imap;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t step = input.empty() ? 1 : static_cast<unsigned char>(input.front()) % 64 + 1;
  const auto wanted = requested_items("(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
  FetchAssembler assembly(wanted);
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
    framer.reset();
    start += *length;
    received = std::max(received, start);
    auto* fetch = response ? std::get_if<FetchData>(&*response) : nullptr;
    if (!fetch || !fetch->uid) continue;
    if (auto whole = assembly.add(std::move(*fetch))) {
      for (const auto& item : wanted)
        if (!whole->has_item(item)) __builtin_trap();
    }
  }
  (void)assembly.take_partial();
  return 0;
}
