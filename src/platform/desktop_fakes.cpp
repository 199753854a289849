/*
 * Replaces the desktop's opener and file dialogs with plain members that can be set and read. A
 * test sets the outcome with fail_with(), answer_pick() or answer_save(), lets the code under test
 * make its calls, then reads back what was recorded. Each object has one mutex that its methods
 * take, and the getters return copies, so calls and checks may come from different threads.
 */
#include "platform/desktop_fakes.h"

namespace larkpost::platform {

Status RecordingOpener::open_uri(const std::string& uri) {
  std::lock_guard g(mutex_);
  if (failure_) return error(*failure_);
  uris_.push_back(uri);
  return {};
}

Status RecordingOpener::open_file(const std::filesystem::path& path) {
  std::lock_guard g(mutex_);
  if (failure_) return error(*failure_);
  files_.push_back(path);
  return {};
}

std::vector<std::string> RecordingOpener::uris() const {
  std::lock_guard g(mutex_);
  return uris_;
}

std::vector<std::filesystem::path> RecordingOpener::files() const {
  std::lock_guard g(mutex_);
  return files_;
}

void RecordingOpener::fail_with(std::optional<std::string> description) {
  std::lock_guard g(mutex_);
  failure_ = std::move(description);
}

Result<std::optional<std::vector<std::string>>> ScriptedFileDialog::pick_files() {
  std::lock_guard g(mutex_);
  ++shown_;
  // The answer is copied, not used up, so it is given again until answer_pick() replaces it.
  return pick_;
}

Result<std::optional<std::string>> ScriptedFileDialog::choose_save_path(const std::string& suggested_name) {
  std::lock_guard g(mutex_);
  // Both kinds of dialog share this count: one pick and two saves give 3.
  ++shown_;
  suggested_.push_back(suggested_name);
  return save_;
}

void ScriptedFileDialog::answer_pick(Result<std::optional<std::vector<std::string>>> answer) {
  std::lock_guard g(mutex_);
  pick_ = std::move(answer);
}

void ScriptedFileDialog::answer_save(Result<std::optional<std::string>> answer) {
  std::lock_guard g(mutex_);
  save_ = std::move(answer);
}

std::vector<std::string> ScriptedFileDialog::suggested_names() const {
  std::lock_guard g(mutex_);
  return suggested_;
}

int ScriptedFileDialog::shown() const {
  std::lock_guard g(mutex_);
  return shown_;
}

}  // namespace larkpost::platform
