/*
 * Matches whole arguments exactly, so "--hidden=1" counts as nothing.
 */
#include "program/entry.h"

#include <algorithm>

namespace larkpost {

bool wants_version(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-V" || a == "--version"; });
}

bool wants_help(const std::vector<std::string>& args) {
  // The size check keeps `begin() + 1` valid when the list is empty.
  return args.size() > 1 && std::any_of(args.begin() + 1, args.end(), [](const std::string& a) {
           return a == "-h" || a == "--help";
         });
}

bool started_hidden(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

// Must stay the word `started_hidden` looks for, or a login start would open the window.
const std::vector<std::string>& start_at_login_arguments() {
  static const std::vector<std::string> args = {"--hidden"};
  return args;
}

}  // namespace larkpost
