#pragma once
// Per-user folders of the XDG base directory convention, each joined with the application id.
#include "core/result.h"

#include <filesystem>
#include <string_view>

namespace larkpost::platform {

inline constexpr std::string_view kAppId = "org.larkpost.app";

// $XDG_DATA_HOME (default ~/.local/share) / org.larkpost.app: the database lives here.
Result<std::filesystem::path> data_dir();
// $XDG_CACHE_HOME (default ~/.cache) / org.larkpost.app: local, throw-away copies.
Result<std::filesystem::path> cache_dir();
// $XDG_CONFIG_HOME (default ~/.config).
Result<std::filesystem::path> config_home();

// Creates `folder` (and any missing parent, as the umask makes it) and leaves it readable by its
// owner only: it holds mail, and other users of the computer may not even list it.
Status make_private_dir(const std::filesystem::path& folder);

}  // namespace larkpost::platform
