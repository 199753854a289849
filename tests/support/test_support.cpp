/*
 * Gives a test its own folder and environment and puts both back afterwards. `TempHome` builds on
 * the other two: its folder is declared before the overrides, so it exists when they point into it
 * and is removed after they are restored.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace larkpost::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "larkpost-test-XXXXXX").string();
  // `mkdtemp` writes the chosen name over the X's, so `tmpl` holds the real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The `error_code` overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

TempHome::TempHome()
    : home_("HOME", dir_.path().string()),
      data_("XDG_DATA_HOME", (dir_ / "data").string()),
      cache_("XDG_CACHE_HOME", (dir_ / "cache").string()),
      config_("XDG_CONFIG_HOME", (dir_ / "config").string()) {}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace larkpost::testing
