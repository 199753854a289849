/*
 * Cuts received bytes into lines and gathers the lines of one reply under a single code until a
 * line without "-" after the code ends it.
 */
#include "smtp/reply.h"

#include <utility>

namespace larkpost::smtp {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> take_line(std::string& buffer) {
  const size_t newline = buffer.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, newline);
  buffer.erase(0, newline + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<bool> ReplyReader::add(std::string_view line) {
  total_ += line.size();
  const bool well_formed = line.size() >= 3 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]) &&
                           (line.size() == 3 || line[3] == ' ' || line[3] == '-');
  const int code = well_formed ? (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') : 0;
  // A held code of 0 means no line has come yet, so the first line sets the code and later ones
  // must repeat it: "250-SIZE" gives false, then "250 OK" gives true, with the text "SIZE OK".
  if (!well_formed || (reply_.code != 0 && code != reply_.code) || total_ > kMaxReplyBytes) {
    *this = ReplyReader();
    return error(ErrorKind::Protocol, "response error: unreadable reply \"" + std::string(line.substr(0, 200)) + "\"");
  }
  reply_.code = code;
  std::string text(line.size() > 4 ? line.substr(4) : std::string_view());
  if (!reply_.text.empty()) reply_.text += ' ';
  reply_.text += text;
  reply_.lines.push_back(std::move(text));
  return line.size() == 3 || line[3] == ' ';
}

Reply ReplyReader::take() {
  // The move leaves `reply_` unspecified, so the reader is rebuilt, which also sets the byte count
  // back to 0.
  Reply reply = std::move(reply_);
  *this = ReplyReader();
  return reply;
}

}  // namespace larkpost::smtp
