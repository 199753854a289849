/*
 * Judges by spelling alone whether a host is this computer, an IP address or a usable TLS server
 * name. is_loopback_host works on the normalised form, while is_ip_address and
 * is_valid_server_name take the text as it stands, so "[::1]" passes the first and fails the other
 * two. The checks share two strict address parsers that want the whole text to match.
 */
#include "net/host.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace larkpost::net {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Four decimal parts of 0 to 255, no leading zeros, nothing else.
bool parse_ipv4(std::string_view text, std::array<int, 4>& parts) {
  size_t part = 0;
  size_t i = 0;
  while (part < 4) {
    size_t start = i;
    int value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      value = value * 10 + (text[i] - '0');
      // Checked after each digit, so a long run of digits cannot overflow value.
      if (value > 255) return false;
      ++i;
    }
    size_t digits = i - start;
    // A part such as "010" is refused because some parsers read it as octal 8.
    if (digits == 0 || digits > 3 || (digits > 1 && text[start] == '0')) return false;
    parts[part++] = value;
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

bool parse_ipv6(std::string_view text, in6_addr& out) {
  if (text.find('%') != std::string_view::npos) return false;  // no zone suffix
  // inet_pton needs a terminating zero, which a view does not promise.
  std::string copy(text);
  return inet_pton(AF_INET6, copy.c_str(), &out) == 1;
}

}  // namespace

// The result points into the caller's text and is valid only as long as that is.
std::string_view trim_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string normalised_host(std::string_view host) {
  std::string_view t = trim_space(host);
  while (!t.empty() && t.front() == '[') t.remove_prefix(1);
  while (!t.empty() && t.back() == ']') t.remove_suffix(1);
  std::string lower(t);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool is_loopback_host(std::string_view host) {
  std::string lower = normalised_host(host);
  if (lower == "localhost") return true;
  std::array<int, 4> v4{};
  if (parse_ipv4(lower, v4)) return v4[0] == 127;
  in6_addr v6{};
  if (parse_ipv6(lower, v6)) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string plain_text_refused(std::string_view host) {
  return "Larkpost connects to " + std::string(trim_space(host)) +
         " only with encryption. \"None (not secure)\" is for a test server on this computer.";
}

bool is_ip_address(std::string_view host) {
  std::array<int, 4> v4{};
  in6_addr v6{};
  return parse_ipv4(host, v4) || parse_ipv6(host, v6);
}

bool is_valid_server_name(std::string_view host) {
  if (is_ip_address(host)) return true;
  std::string_view name = host;
  // One trailing dot, the fully qualified form, is allowed and not counted in the 253.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  // The <= lets an empty last label be seen: "a.." loses one dot above, then "a." yields "a" and
  // an empty label, which is refused.
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace larkpost::net
