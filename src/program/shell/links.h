#pragma once
// Which addresses the web view may load, and which entries of its own context menu it offers. The
// page shows only the program's own files; a link leaves only when the page itself asks the back end
// to open it, so a link the view would follow on its own (a plain click, a new window) goes nowhere.
#include <webkit2/webkit2.h>

#include <string_view>

namespace larkpost::shell {

enum class Navigation {
  load,    // one of our own pages (or a frame's inline document): let the web view show it
  refuse,  // anything else, and any new window: load nothing
};

// `origin` is the program's own origin ("larkpost://localhost"). `new_window` is a request for a
// new window.
Navigation judge_navigation(std::string_view origin, std::string_view uri, bool new_window);

// True for a page of the program's own origin.
bool is_own_page(std::string_view origin, std::string_view uri);

// Whether the view's own context menu keeps an entry: only editing the text under the pointer.
// Reload, Back and the like would throw away what the user is writing; opening or saving a link or
// picture would bypass the page.
bool keeps_context_entry(WebKitContextMenuAction action);

// Removes every other entry, and the separators that are left at an end or doubled.
void trim_context_menu(WebKitContextMenu* menu);

}  // namespace larkpost::shell
