#pragma once
// Installing an update in place: only an AppImage updates itself. The release named by the
// manifest is downloaded beside the running file, checked against the build's minisign key, and
// only then put in the running file's place, after which the program starts again.
#include "app/app.h"
#include "core/result.h"
#include "updates/check.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace larkpost::updates {

inline constexpr std::string_view kUpdatedBySystem = "This copy of Larkpost is updated by your system, not by the app.";
inline constexpr std::string_view kNewestAlready = "You already have the newest version.";
inline constexpr std::string_view kInstallRunning = "An update is already being installed.";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct InstallOptions {
  UpdateCheckOptions check;
  std::string public_key{updater_public_key()};  // the base64 text of the .pub file
  // The file to replace; empty means the AppImage this process runs from ($APPIMAGE).
  std::filesystem::path running_file{};
  std::chrono::seconds download_limit{600};
  // Starts the replaced program in place of this one; answers only when that failed.
  std::function<Status(const std::filesystem::path&)> restart{};
};

// Starts the program at `path` in this process's place (execv).
Status exec_program(const std::filesystem::path& path);

// The whole install; answers nothing when the restart seam returned, else the user's sentence.
// A second call while one runs is refused at once.
asio::awaitable<Status> install_update_now(App& app, InstallOptions options);

}  // namespace larkpost::updates
