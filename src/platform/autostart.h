#pragma once
// Start at login through an XDG autostart entry, ~/.config/autostart/org.larkpost.app.desktop.
#include "core/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace larkpost::platform {

Result<std::filesystem::path> autostart_entry_path();

// Creates or rewrites the entry so it runs `program` with `arguments` at login.
Status write_autostart_entry(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Removes the entry; an entry that is not there is no failure.
Status remove_autostart_entry();

// The running program's own executable.
Result<std::filesystem::path> current_executable();

}  // namespace larkpost::platform
