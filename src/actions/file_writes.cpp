#include "actions/file_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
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

Result<OpenFile> create_private_file(const fs::path& file) {
  OpenFile opened(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (opened.fd() < 0) return os_error(errno);
  // A file that was there keeps its mode through O_TRUNC.
  if (::fchmod(opened.fd(), 0600) != 0) return os_error(errno);
  return opened;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OpenFile::write(std::string_view bytes) const { return write_all(fd_, bytes); }

Result<OpenFile> open_unnamed_file(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return OpenFile(fd);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return os_error(errno);
  // A file system without unnamed files: a named one, its name removed at once.
  std::string pattern = (folder / ".larkpost-XXXXXX").string();
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  ::unlink(pattern.c_str());
  return OpenFile(fd);
}

Result<ReplacingFile> ReplacingFile::create(const fs::path& target) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    // Hidden beside the target, so the rename stays on one file system; created as a new file is,
    // so it gets the permissions a new file of the user's gets.
    // Appended piece by piece: GCC 12 at -O3 warns of an overlap in "." + a temporary string.
    std::string name = ".";
    name.append(target.filename().string()).append(".").append(std::to_string(random() % 1'000'000)).append(".part");
    const fs::path partial = target.parent_path() / name;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return ReplacingFile(target, partial, OpenFile(fd));
    if (errno != EEXIST || attempt == 100) return os_error(errno);
  }
}

ReplacingFile::~ReplacingFile() {
  if (partial_.empty()) return;
  file_ = OpenFile();
  ::unlink(partial_.c_str());
}

Status ReplacingFile::commit() {
  if (::fsync(file_.fd()) != 0) return os_error(errno);
  file_ = OpenFile();
  if (::rename(partial_.c_str(), target_.c_str()) != 0) return os_error(errno);
  partial_.clear();
  return {};
}

}  // namespace larkpost::actions
