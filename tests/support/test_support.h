#pragma once
// Helpers shared by the tests: a temporary folder, environment overrides and a desktop that
// records what the program asked of it.
#include "app/app.h"
#include "platform/desktop_fakes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkpost::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points HOME and the XDG folders into a fresh temporary folder.
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_ / "data" / "org.larkpost.app"; }
  std::filesystem::path cache_dir() const { return dir_ / "cache" / "org.larkpost.app"; }
  std::filesystem::path config_home() const { return dir_ / "config"; }

 private:
  TempDir dir_;
  ScopedEnv home_, data_, cache_, config_;
};

class RecordingDesktop : public Desktop {
 public:
  void set_start_at_login(bool enabled) override { start_at_login.push_back(enabled); }
  Status build_tray(App&) override {
    if (tray_error) return error(*tray_error);
    return {};
  }
  void show_main_window() override { ++windows_shown; }
  Status emit(std::string_view event, const std::string& payload_json) override {
    events.emplace_back(std::string(event), payload_json);
    return {};
  }
  void quit() override { ++quit_requests; }
  platform::Opener& opener() override { return recorded_opener; }
  platform::FileDialog& file_dialog() override { return dialog; }

  std::optional<std::string> tray_error;
  std::vector<bool> start_at_login;
  int windows_shown = 0;
  int quit_requests = 0;
  std::vector<std::pair<std::string, std::string>> events;
  platform::RecordingOpener recorded_opener;
  platform::ScriptedFileDialog dialog;
};

std::string read_file(const std::filesystem::path& p);

}  // namespace larkpost::testing
