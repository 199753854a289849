#pragma once
// What the program knows about one mail server and how it signs in there. Shared by the IMAP and
// SMTP clients and by the account records, which give these values their JSON form.
#include <cstdint>
#include <string>
#include <variant>

namespace larkpost::net {

enum class Security {
  Tls,       // TLS from the first byte
  Starttls,  // plain connection upgraded by STARTTLS
  None,      // plain text, only to a server on this computer
};

struct ServerSettings {
  std::string host;
  uint16_t port = 0;
  Security security = Security::Tls;
  std::string username;
};

// The account's password: IMAP LOGIN, SMTP PLAIN or LOGIN.
struct Password {
  std::string text;
};

// A Google OAuth access token: XOAUTH2 on both protocols.
struct AccessToken {
  std::string token;
};

// The variant, not the host, chooses the sign-in method.
using LoginSecret = std::variant<Password, AccessToken>;

}  // namespace larkpost::net
