#pragma once
// Base64 (RFC 4648, standard alphabet, with padding) and the XOAUTH2 sign-in text.
#include <optional>
#include <string>
#include <string_view>

namespace larkpost::net {

std::string base64_encode(std::string_view bytes);
// Strict: padding required, no white space; nullopt for anything that is not Base64.
std::optional<std::string> base64_decode(std::string_view text);

// "user=" user 0x01 "auth=Bearer " token 0x01 0x01, the same for IMAP and SMTP.
std::string xoauth2_text(std::string_view user, std::string_view token);

}  // namespace larkpost::net
