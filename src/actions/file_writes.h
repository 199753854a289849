#pragma once
// Writing files for the reading commands. The error texts are the operating system's descriptions.
#include "core/result.h"

#include <filesystem>
#include <string_view>

namespace larkpost::actions {

// Creates `folder` and the folders between `root` and it (root included) readable by the user
// alone (0700); the folders above `root` are created as usual.
Status make_private_folders(const std::filesystem::path& root, const std::filesystem::path& folder);

// Writes `bytes` to `file`, readable by the user alone (0600, no execute bit) from the first
// moment, replacing what was there. A symbolic link in the file's place is not followed.
Status write_private_file(const std::filesystem::path& file, std::string_view bytes);

// Writes `bytes` to a file the user chose, creating it or replacing its whole content.
Status write_chosen_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace larkpost::actions
