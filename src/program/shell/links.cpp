#include "program/shell/links.h"

#include <gio/gio.h>

#include <string>

namespace larkpost::shell {

bool is_own_page(std::string_view origin, std::string_view uri) {
  // The path's slash is part of the prefix, so "larkpost://localhost.example/" and
  // "larkpost://localhost@elsewhere/" never pass.
  return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

Navigation judge_navigation(std::string_view origin, std::string_view uri, bool new_window, bool user_link) {
  // The message frame's inline document and an empty frame are documents of the page itself.
  const bool own = is_own_page(origin, uri) || uri == "about:blank" || uri == "about:srcdoc";
  if (own && !new_window) return Navigation::load;
  if (!own && user_link) return Navigation::open_outside;
  return Navigation::refuse;
}

Status open_outside_link(std::string_view uri) {
  const std::string text(uri);
  GError* err = nullptr;
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &err);
  if (!parsed) {
    g_clear_error(&err);
    return error("That link is not a valid address.");
  }
  const std::string scheme = g_uri_get_scheme(parsed);
  g_uri_unref(parsed);
  if (scheme != "http" && scheme != "https") return error("Larkpost does not open \"" + scheme + "\" links.");
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &err)) {
    std::string why = err->message;
    g_error_free(err);
    return error("Could not open the browser: " + why);
  }
  return {};
}

}  // namespace larkpost::shell
