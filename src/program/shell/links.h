#pragma once
// Which addresses the web view may load, and what happens to every other address a page tries to
// open: the page shows only the program's own files, and links leave through the program's own
// link rules, never through a generic handler that would pass mailto or tel to the system.
#include "core/result.h"

#include <string_view>

namespace larkpost::shell {

enum class Navigation {
  load,          // one of our own pages (or a frame's inline document): let the web view show it
  open_outside,  // a link the user followed to elsewhere: hand it to the link rules, load nothing
  refuse,        // anything else: load nothing
};

// `origin` is the program's own origin ("larkpost://localhost"). `new_window` is a request for a
// new window; `user_link` is true when the user followed a link (a click, not a script).
Navigation judge_navigation(std::string_view origin, std::string_view uri, bool new_window, bool user_link);

// True for a page of the program's own origin.
bool is_own_page(std::string_view origin, std::string_view uri);

// Opens an http or https address in the default browser; every other address is refused.
Status open_outside_link(std::string_view uri);

}  // namespace larkpost::shell
