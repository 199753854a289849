#pragma once
// Reading the token endpoint's reply: the tokens of an accepted grant, and the text of a refusal.
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkpost::oauth {

struct Tokens {
  std::string access_token;
  int64_t expires_in = 0;
  std::optional<std::string> refresh_token;
};

// A reply body read as Tokens; the failure text is the reader's own, not meant for the user.
Result<Tokens> decode_tokens(std::string_view body);

// The first `limit` characters (Unicode scalar values) of the text.
std::string clean_server_text(std::string_view text, size_t limit);

}  // namespace larkpost::oauth
