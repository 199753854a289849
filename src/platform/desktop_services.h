#pragma once
// What the program asks of the desktop to hand content to other programs: the default program for
// an address or a file, and the system's file dialogs. The GIO opener is here; the dialogs need
// GTK and live in the window shell; tests use the in-process fakes of desktop_fakes.h.
#include "core/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkpost::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a web address with the default browser. The error is a short description for the user.
  virtual Status open_uri(const std::string& uri) = 0;
  // Opens a local file with the program the desktop associates with its type.
  virtual Status open_file(const std::filesystem::path& path) = 0;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Both wait for the user, so they are called from the blocking pool, never from the main thread.
  // Nothing when the user cancels.

  // The open dialog for several files: the chosen local paths, in the dialog's order.
  virtual Result<std::optional<std::vector<std::string>>> pick_files() = 0;
  // The save dialog with the suggested file name: the chosen local path.
  virtual Result<std::optional<std::string>> choose_save_path(const std::string& suggested_name) = 0;
};

// Opens through GIO's default handlers (g_app_info_launch_default_for_uri), never through a shell.
std::unique_ptr<Opener> make_gio_opener();

}  // namespace larkpost::platform
