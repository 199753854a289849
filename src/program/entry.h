#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace larkpost {

inline constexpr std::string_view kVersion = "0.1.12";
inline constexpr std::string_view kVersionLine = "larkpost 0.1.12";

// True when an argument, the program path included, is exactly "-V" or "--version".
bool wants_version(const std::vector<std::string>& args);

// True when an argument, the program path included, is exactly "--hidden".
bool started_hidden(const std::vector<std::string>& args);

// Arguments that the start-at-login entry runs the program with.
const std::vector<std::string>& start_at_login_arguments();

}  // namespace larkpost
