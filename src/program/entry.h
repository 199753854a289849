#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace larkpost {

inline constexpr std::string_view kVersion = "0.1.12";
inline constexpr std::string_view kVersionLine = "larkpost 0.1.12";

// True when an argument, the program path included, is exactly "-V" or "--version".
bool wants_version(const std::vector<std::string>& args);

// True when an argument after the program path is exactly "-h" or "--help": the program prints
// kHelpText and ends without starting, so nothing (the start-at-login entry included) is written.
bool wants_help(const std::vector<std::string>& args);

inline constexpr std::string_view kHelpText =
    "Usage: larkpost [--hidden]\n"
    "A desktop mail client for IMAP and Gmail accounts, with its mail kept encrypted on this computer.\n"
    "\n"
    "  --hidden       start in the tray without showing the window\n"
    "  -V, --version  print the version and exit\n"
    "  -h, --help     print this help and exit\n";

// True when an argument, the program path included, is exactly "--hidden".
bool started_hidden(const std::vector<std::string>& args);

// Arguments that the start-at-login entry runs the program with.
const std::vector<std::string>& start_at_login_arguments();

}  // namespace larkpost
