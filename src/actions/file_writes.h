#pragma once
// Writing files for the reading commands. The error texts are the operating system's descriptions.
#include "core/result.h"

#include <filesystem>
#include <string_view>
#include <utility>

namespace larkpost::actions {

// Creates `folder` and the folders between `root` and it (root included) readable by the user
// alone (0700); the folders above `root` are created as usual.
Status make_private_folders(const std::filesystem::path& root, const std::filesystem::path& folder);

// An open file, closed when it goes.
class OpenFile {
 public:
  explicit OpenFile(int fd = -1) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  ~OpenFile();
  int fd() const { return fd_; }
  Status write(std::string_view bytes) const;

 private:
  int fd_;
};

// Creates `file`, or empties the one there, readable by the user alone (0600, no execute bit) from
// the first moment. A symbolic link in the file's place is not followed.
Result<OpenFile> create_private_file(const std::filesystem::path& file);

// A file without a name in `folder`, readable by the user alone, for reading back what was written:
// it is gone once closed, whenever and however the program ends.
Result<OpenFile> open_unnamed_file(const std::filesystem::path& folder);

// A file the user chose, written so that it replaces what was there only once it is complete: the
// bytes go to a new file beside it, which commit() renames into place; dropped uncommitted, the
// new file is removed and the chosen one left as it was.
class ReplacingFile {
 public:
  static Result<ReplacingFile> create(const std::filesystem::path& target);
  ReplacingFile(ReplacingFile&& other) noexcept
      : target_(std::move(other.target_)), partial_(std::exchange(other.partial_, {})), file_(std::move(other.file_)) {}
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ~ReplacingFile();

  const OpenFile& file() const { return file_; }
  Status commit();

 private:
  ReplacingFile(std::filesystem::path target, std::filesystem::path partial, OpenFile file)
      : target_(std::move(target)), partial_(std::move(partial)), file_(std::move(file)) {}
  std::filesystem::path target_;
  std::filesystem::path partial_;  // empty once committed or moved from
  OpenFile file_;
};

}  // namespace larkpost::actions
