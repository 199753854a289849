/*
 * Decides by exact text comparison what the web view may load, and prunes its context menu in
 * place. judge_navigation accepts addresses under the given origin and two inline ones, while
 * trim_context_menu asks keeps_context_entry about each entry that is not a separator.
 */
#include "program/shell/links.h"

#include <vector>

namespace larkpost::shell {

bool is_own_page(std::string_view origin, std::string_view uri) {
  // The path's slash is part of the prefix, so "larkpost://localhost.example/" and
  // "larkpost://localhost@elsewhere/" never pass.
  return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

Navigation judge_navigation(std::string_view origin, std::string_view uri, bool new_window) {
  // The message frame's inline document and an empty frame are documents of the page itself.
  const bool own = is_own_page(origin, uri) || uri == "about:blank" || uri == "about:srcdoc";
  // A new window is refused whatever its address, even for an own page.
  return own && !new_window ? Navigation::load : Navigation::refuse;
}

bool keeps_context_entry(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return true;
    // Custom entries and actions not listed above end here and are dropped.
    default: return false;
  }
}

void trim_context_menu(WebKitContextMenu* menu) {
  // Entries are collected first and removed after the walk, since removing one would change the
  // list being walked.
  std::vector<WebKitContextMenuItem*> drop;
  bool after_entry = false;
  // The separator held since the last kept entry. Copy, separator, Reload, separator, Paste
  // becomes Copy, separator, Paste: the second separator is dropped because one is already held.
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // A separator stays only between two kept entries.
      if (!after_entry || pending_separator) drop.push_back(item);
      else pending_separator = item;
      continue;
    }
    if (keeps_context_entry(webkit_context_menu_item_get_stock_action(item))) {
      after_entry = true;
      pending_separator = nullptr;
    } else {
      drop.push_back(item);
    }
  }
  // Still held here means no kept entry followed, so it would end the menu.
  if (pending_separator) drop.push_back(pending_separator);
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
}

}  // namespace larkpost::shell
