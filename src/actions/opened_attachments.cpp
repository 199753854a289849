#include "actions/opened_attachments.h"

#include "platform/paths.h"

namespace larkpost::actions {

Result<std::filesystem::path> opened_attachments_dir() {
  LP_ASSIGN(auto base, platform::cache_dir());
  return base / "opened-attachments";
}

}  // namespace larkpost::actions
