// The reply reader on the lines a server may send, well-formed or not.
#include "smtp/reply.h"

#include <gtest/gtest.h>

namespace larkpost::smtp {
namespace {

// Feeds `bytes` as one read: the reply, or the first failure's text.
std::string read(std::string bytes) {
  ReplyReader reader;
  while (auto line = take_line(bytes)) {
    auto last = reader.add(*line);
    if (!last) return last.error();
    if (*last) {
      Reply reply = reader.take();
      return std::to_string(reply.code) + " [" + reply.text + "] " + std::to_string(reply.lines.size());
    }
  }
  return "incomplete: " + bytes;
}

TEST(SmtpReply, GathersTheLinesOfOneReplyAndRefusesWhatIsNoReply) {
  const std::string too_long(kMaxReplyBytes, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"250 OK\r\n", "250 [OK] 1"},
      {"250-first\r\n250-\r\n250 last\r\n", "250 [first  last] 3"},
      {"354\n", "354 [] 1"},
      {"250-no end yet\r\n250 x", "incomplete: 250 x"},
      {"25 short\r\n", "response error: unreadable reply \"25 short\""},
      {"2x0 letter\r\n", "response error: unreadable reply \"2x0 letter\""},
      {"250_other\r\n", "response error: unreadable reply \"250_other\""},
      {"250-a\r\n251 b\r\n", "response error: unreadable reply \"251 b\""},
      {"250-" + too_long + "\r\n250 end\r\n",
       "response error: unreadable reply \"250-" + too_long.substr(0, 196) + "\""},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(read(bytes), expected) << bytes.substr(0, 40);
}

}  // namespace
}  // namespace larkpost::smtp
