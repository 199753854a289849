/*
 * Works out per-user folders from the environment on each call, and makes a folder private. The
 * three folder functions share base_dir(), which prefers the XDG variable and falls back to a path
 * under HOME. They create nothing; that is left to make_private_dir().
 */
#include "platform/paths.h"

#include <cstdlib>

namespace larkpost::platform {
namespace {

// The XDG base directory rules ignore a variable that is empty or not an absolute path.
Result<std::filesystem::path> base_dir(const char* variable, const char* fallback_under_home) {
  // With XDG_CACHE_HOME set to "cache" and HOME to "/home/u", the result is "/home/u/.cache".
  if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return error("The home folder is not known (HOME is not set).");
  return std::filesystem::path(home) / fallback_under_home;
}

}  // namespace

Result<std::filesystem::path> data_dir() {
  LP_ASSIGN(auto base, base_dir("XDG_DATA_HOME", ".local/share"));
  return base / kAppId;
}

Result<std::filesystem::path> cache_dir() {
  LP_ASSIGN(auto base, base_dir("XDG_CACHE_HOME", ".cache"));
  return base / kAppId;
}

Result<std::filesystem::path> config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }

Status make_private_dir(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return error(folder.string() + ": " + ec.message());
  // create_directories accepts a folder that exists, so the mode is set to 0700 here whatever it
  // was before.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return error(folder.string() + ": " + ec.message());
  return {};
}

}  // namespace larkpost::platform
