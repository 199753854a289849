/*
 * Turns the body of a token reply into Tokens in one pass over the members of the parsed JSON
 * object, and cuts a server's text down to a number of characters. The first bad member ends the
 * reading with an error. Members with unknown names are ignored, though their keys still count as
 * duplicates.
 */
#include "oauth/token_response.h"

#include "ipc/json_value.h"

#include <glib.h>

#include <limits>
#include <set>

namespace larkpost::oauth {

Result<Tokens> decode_tokens(std::string_view body) {
  LP_ASSIGN(auto json, ipc::parse_json_text(body));
  if (json.kind != ipc::JsonValue::Kind::Object) return error("invalid type: expected struct Tokens");
  Tokens tokens;
  bool has_access_token = false;
  std::set<std::string> seen;
  for (const auto& member : json.members) {
    if (!seen.insert(member.key).second) return error("duplicate field `" + member.key + "`");
    const auto& v = member.value;
    if (member.key == "access_token") {
      if (v.kind != ipc::JsonValue::Kind::String) return error("invalid type for `access_token` in struct Tokens");
      tokens.access_token = v.text;
      has_access_token = true;
    } else if (member.key == "expires_in") {
      // A number may arrive as signed or unsigned. An unsigned one above the int64_t range, such
      // as 9223372036854775808, is refused, since the cast could not hold it; an absent member
      // leaves 0.
      if (v.kind == ipc::JsonValue::Kind::Signed) {
        tokens.expires_in = v.signed_value;
      } else if (v.kind == ipc::JsonValue::Kind::Unsigned &&
                 v.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        tokens.expires_in = static_cast<int64_t>(v.unsigned_value);
      } else {
        return error("invalid value for `expires_in` in struct Tokens");
      }
    } else if (member.key == "refresh_token") {
      if (v.kind == ipc::JsonValue::Kind::String) tokens.refresh_token = v.text;
      else if (!v.is_null()) return error("invalid type for `refresh_token` in struct Tokens");
    }
  }
  if (!has_access_token) return error("missing field `access_token`");
  return tokens;
}

std::string clean_server_text(std::string_view text, size_t limit) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (size_t n = 0; n < limit && p < end; ++n) p = g_utf8_next_char(p);
  // The step length comes from the lead byte alone, so a character cut short at the end carries p
  // past the text.
  if (p > end) p = end;
  return std::string(text.data(), p);
}

}  // namespace larkpost::oauth
