/*
 * Converts mail server settings to compact JSON and back. One table of names serves both
 * directions for the security mode, so what is written can be read again. The records are read
 * through read_struct, which comes back to the read_into overloads here for the types they cover.
 */
#include "ipc/server_settings.h"

#include "ipc/json_write.h"

#include <array>

namespace larkpost::ipc {

namespace {

// A new Security value needs a row here, since security_name returns "tls" for a value it does not
// find. The list in the error text below is spelled out by hand and has to follow.
constexpr std::array<std::pair<std::string_view, Security>, 3> kSecurityNames{{
    {"tls", Security::Tls},
    {"starttls", Security::Starttls},
    {"none", Security::None},
}};

// The name is passed apart from the value because in the map form it is the key. The match is
// exact, so "TLS" is refused.
Status security_from_name(const JsonValue& at, const std::string& name, Security& out) {
  for (const auto& [text, value] : kSecurityNames) {
    if (text == name) {
      out = value;
      return {};
    }
  }
  return fault_at(at, at.end, "unknown variant `" + name + "`, expected one of `tls`, `starttls`, `none`");
}

}  // namespace

std::string_view security_name(Security security) {
  for (const auto& [text, value] : kSecurityNames)
    if (value == security) return text;
  return "tls";
}

void write_json(std::string& out, Security security) { write_json(out, security_name(security)); }

void write_json(std::string& out, const ServerSettings& server) {
  out += '{';
  write_key(out, "host", true);
  write_json(out, server.host);
  write_key(out, "port");
  // The cast picks the uint64_t writer; an integer type without a writer of its own, such as
  // uint16_t, would make the call ambiguous.
  write_json(out, static_cast<uint64_t>(server.port));
  write_key(out, "security");
  write_json(out, server.security);
  write_key(out, "username");
  write_json(out, server.username);
  out += '}';
}

void write_json(std::string& out, const AccountSettings& settings) {
  out += '{';
  write_key(out, "imap", true);
  write_json(out, settings.imap);
  write_key(out, "smtp");
  write_json(out, settings.smtp);
  write_key(out, "oauth");
  write_json(out, settings.oauth);
  out += '}';
}

std::string account_settings_to_json(const AccountSettings& settings) { return to_json(settings); }

Status read_into(const JsonValue& value, Security& out) {
  if (value.kind == JsonValue::Kind::String) return security_from_name(value, value.text, out);
  if (value.kind == JsonValue::Kind::Object) {
    // The variant may also come as a map with its name as the only key and null as the value.
    if (value.members.size() != 1) return invalid_value(value, "map with a single key");
    const auto& only = value.members.front();
    // The name is checked before the value, so {"x":1} reports an unknown variant, while {"tls":1}
    // sets out and then fails on the 1.
    LP_TRY(security_from_name(value, only.key, out));
    if (!only.value.is_null()) return invalid_type(only.value, "unit variant");
    return {};
  }
  return invalid_type(value, "string or map");
}

// The declared order is also the order of the array form and of missing-field reports: an object
// with only "host" and "port" is refused for "security".
Status read_into(const JsonValue& value, ServerSettings& out) {
  return read_struct(value, "ServerSettings",
                     {
                         field("host", Need::Required, out.host),
                         field("port", Need::Required, out.port),
                         field("security", Need::Required, out.security),
                         field("username", Need::Required, out.username),
                     });
}

// Each part may be left out, so {} and [] are accepted and leave the record as it was.
Status read_into(const JsonValue& value, AccountSettings& out) {
  return read_struct(value, "AccountSettings",
                     {
                         field("imap", Need::Defaulted, out.imap),
                         field("smtp", Need::Defaulted, out.smtp),
                         field("oauth", Need::Defaulted, out.oauth),
                     });
}

Result<AccountSettings> read_account_settings(std::string_view text) { return read_from_text<AccountSettings>(text); }

}  // namespace larkpost::ipc
