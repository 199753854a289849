// A server's FETCH answers arriving in pieces, framed, parsed and joined per message as a fetch
// command joins them. A message handed on must hold every item the command asked for.
#include "responses_in_pieces.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace larkpost::imap;
  const auto wanted = requested_items("(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
  FetchAssembler assembly(wanted);
  for_each_response(std::string_view(reinterpret_cast<const char*>(data), size), [&](Response& response) {
    auto* fetch = std::get_if<FetchData>(&response);
    if (!fetch || !fetch->uid) return;
    if (auto whole = assembly.add(std::move(*fetch))) {
      for (const auto& item : wanted)
        if (!whole->has_item(item)) __builtin_trap();
    }
  });
  (void)assembly.take_partial();
  return 0;
}
