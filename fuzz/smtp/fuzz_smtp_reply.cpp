// Arbitrary server bytes through the SMTP reply reader, as the transport reads them: lines cut
// from a buffer that may hold no more than the reply limit, gathered into replies.
#include "smtp/reply.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace larkpost::smtp;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks how the bytes arrive, so that lines split across reads are exercised.
  const size_t step = input.empty() ? 1 : static_cast<unsigned char>(input.front()) % 64 + 1;
  std::string buffer;
  ReplyReader reader;
  for (size_t at = 0; at < input.size(); at += step) {
    buffer.append(input.substr(at, step));
    while (auto line = take_line(buffer)) {
      auto last = reader.add(*line);
      if (!last) continue;
      if (*last) {
        Reply reply = reader.take();
        if (reply.code < 0 || reply.code > 999 || reply.lines.empty()) __builtin_trap();
        if (reply.text.size() > kMaxReplyBytes + reply.lines.size()) __builtin_trap();
      }
    }
    // The transport gives up on a line that grows past the limit without ending.
    if (buffer.size() > kMaxReplyBytes) buffer.clear();
  }
  return 0;
}
