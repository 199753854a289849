#include "program/shell/links.h"

#include "actions/links.h"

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
  auto opener = platform::make_gio_opener();
  return actions::open_link(*opener, uri);
}

}  // namespace larkpost::shell
