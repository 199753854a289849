#pragma once
// Server bytes as the client receives them: in pieces whose size the first byte picks (so partial
// reads are exercised too), framed into responses, each handed on parsed.
#include "imap/response.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

template <class F>
void for_each_response(std::string_view input, F&& on_response) {
  using namespace larkpost::imap;
  const size_t step = input.empty() ? 1 : static_cast<unsigned char>(input.front()) % 64 + 1;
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
    if (response) on_response(*response);
  }
}
