#include "actions/file_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace larkpost::actions {
namespace {

namespace fs = std::filesystem;

Error os_error(int code) { return error(std::strerror(code)); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status write_file(const fs::path& file, std::string_view bytes, int extra_flags, mode_t mode, bool force_mode) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, mode);
  if (fd < 0) return os_error(errno);
  Status written = force_mode && ::fchmod(fd, mode) != 0 ? Status(os_error(errno)) : write_all(fd, bytes);
  if (::close(fd) != 0 && written) written = os_error(errno);
  return written;
}

Status make_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return os_error(errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return os_error(errno);
  if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return os_error(errno);
  return {};
}

}  // namespace

Status make_private_folders(const fs::path& root, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(root.parent_path(), ec);
  if (ec) return error(ec.message());
  std::vector<fs::path> chain;
  for (fs::path step = folder; step != root && step.has_relative_path(); step = step.parent_path()) {
    chain.push_back(step);
  }
  LP_TRY(make_private_folder(root));
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) LP_TRY(make_private_folder(*it));
  return {};
}

Status write_private_file(const fs::path& file, std::string_view bytes) {
  return write_file(file, bytes, O_NOFOLLOW, 0600, true);
}

Status write_chosen_file(const fs::path& file, std::string_view bytes) {
  return write_file(file, bytes, 0, 0666, false);
}

}  // namespace larkpost::actions
