#pragma once
#include "core/result.h"

#include <filesystem>

namespace larkpost::actions {

// Where attachments opened from mail are copied: a local, throw-away folder, emptied at every start.
Result<std::filesystem::path> opened_attachments_dir();

}  // namespace larkpost::actions
