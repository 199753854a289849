/*
 * Turns a link found in mail into a checked, normalised http or https address and passes it to the
 * desktop's opener. web_address parses the text, refuses other schemes and unusable hosts, then
 * rebuilds the address with its host in lower case. open_link gives the opener that rebuilt text,
 * not the string it received, so what was checked is what gets opened.
 */
#include "actions/links.h"

#include "core/unicode_text.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace larkpost::actions {
namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

constexpr std::string_view kNotAnAddress = "That link is not a valid address.";

// Code points a browser refuses in a host name.
bool forbidden_in_host(char c) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and count
  // as a control character.
  return static_cast<unsigned char>(c) <= 0x20 || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> browser_error_text(const Status& opened) {
  if (opened) return std::nullopt;
  return "Could not open the browser: " + opened.error();
}

Result<std::string> web_address(std::string_view url) {
  const std::string text(trim_unicode(url));
  GError* err = nullptr;
  constexpr auto kFlags =
      static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
  std::unique_ptr<GUri, UriUnref> parsed(g_uri_parse(text.c_str(), kFlags, &err));
  if (!parsed) {
    g_clear_error(&err);
    return error(std::string(kNotAnAddress));
  }
  const std::string scheme = g_uri_get_scheme(parsed.get());
  if (scheme != "http" && scheme != "https") return error("Larkpost does not open \"" + scheme + "\" links.");
  const char* host_text = g_uri_get_host(parsed.get());
  std::string host = host_text ? host_text : "";
  // GLib returns an IPv6 host without its brackets, "::1" for "[::1]", and the colon is in the
  // refused set, so such a host skips that test.
  const bool ipv6 = host.find(':') != std::string::npos;
  if (host.empty() || (!ipv6 && std::any_of(host.begin(), host.end(), forbidden_in_host))) {
    return error(std::string(kNotAnAddress));
  }
  for (char& c : host) c = g_ascii_tolower(c);
  std::unique_ptr<GUri, UriUnref> normal(g_uri_build(g_uri_get_flags(parsed.get()), scheme.c_str(),
                                                     g_uri_get_userinfo(parsed.get()), host.c_str(),
                                                     g_uri_get_port(parsed.get()), g_uri_get_path(parsed.get()),
                                                     g_uri_get_query(parsed.get()), g_uri_get_fragment(parsed.get())));
  // The caller owns this string, so it is copied and then released with g_free.
  gchar* serialised = g_uri_to_string(normal.get());
  std::string out = serialised;
  g_free(serialised);
  return out;
}

Status open_link(platform::Opener& opener, std::string_view url) {
  LP_ASSIGN(std::string address, web_address(url));
  if (auto failed = browser_error_text(opener.open_uri(address))) return error(*failed);
  return {};
}

}  // namespace larkpost::actions
