#pragma once
// Reading the server's replies (RFC 5321, 4.2) out of the bytes received, with no I/O: lines are
// cut at LF, and the lines of one reply are gathered until the last one.
#include "core/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::smtp {

// The most bytes one reply, or one line still without its end, may hold.
inline constexpr size_t kMaxReplyBytes = size_t{64} * 1024;

struct Reply {
  int code = 0;
  std::string text;  // the reply's lines, joined by spaces
  std::vector<std::string> lines;
};

// The first whole line of `buffer` without its CR LF (a bare LF ends a line too), taken out of
// the buffer; none while no line is complete.
std::optional<std::string> take_line(std::string& buffer);

// Gathers the lines of one reply.
class ReplyReader {
 public:
  // Adds the next line: true once it was the reply's last, false while more follow. A line that
  // is no reply line, a code that changes within the reply, or a reply past the size limit is
  // the Protocol failure "response error: unreadable reply "{line}"" (the line's first 200 bytes).
  Result<bool> add(std::string_view line);
  // The finished reply; the reader starts over.
  Reply take();

 private:
  Reply reply_;
  size_t total_ = 0;
};

}  // namespace larkpost::smtp
