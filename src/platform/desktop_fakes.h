#pragma once
// In-process stand-ins for the opener and the file dialogs, for tests and benchmarks that run
// without a desktop: the opener records what it was given, the dialogs answer what was set.
#include "platform/desktop_services.h"

#include <mutex>

namespace larkpost::platform {

class RecordingOpener final : public Opener {
 public:
  Status open_uri(const std::string& uri) override;
  Status open_file(const std::filesystem::path& path) override;

  std::vector<std::string> uris() const;
  std::vector<std::filesystem::path> files() const;
  // When set, every call fails with this description (and records nothing).
  void fail_with(std::optional<std::string> description);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> uris_;
  std::vector<std::filesystem::path> files_;
  std::optional<std::string> failure_;
};

class ScriptedFileDialog final : public FileDialog {
 public:
  Result<std::optional<std::vector<std::string>>> pick_files() override;
  Result<std::optional<std::string>> choose_save_path(const std::string& suggested_name) override;

  // What the next dialogs answer; nothing is a cancel.
  void answer_pick(Result<std::optional<std::vector<std::string>>> answer);
  void answer_save(Result<std::optional<std::string>> answer);
  // The suggested names of the save dialogs shown, and how many dialogs were shown in all.
  std::vector<std::string> suggested_names() const;
  int shown() const;

 private:
  mutable std::mutex mutex_;
  Result<std::optional<std::vector<std::string>>> pick_ = std::optional<std::vector<std::string>>{};
  Result<std::optional<std::string>> save_ = std::optional<std::string>{};
  std::vector<std::string> suggested_;
  int shown_ = 0;
};

}  // namespace larkpost::platform
