/*
 * Builds the desktop entry that starts the program at login and puts it in place, or takes it
 * away. Writing and removing both ask autostart_entry_path() for the file, so they cannot disagree
 * about which one they mean. File system calls use the error_code forms, so their failures come
 * back as a Status, not as an exception.
 */
#include "platform/autostart.h"

#include "platform/paths.h"

#include <fstream>

namespace larkpost::platform {
namespace fs = std::filesystem;

namespace {

// Desktop entry Exec values quote arguments in double quotes, escaping ", `, $ and \.
std::string exec_quote(const std::string& arg) {
  // The argument a$b comes out as "a\$b"; an empty one comes out as "" and so still counts as an
  // argument.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Result<fs::path> autostart_entry_path() {
  LP_ASSIGN(auto config, config_home());
  return config / "autostart" / (std::string(kAppId) + ".desktop");
}

Status write_autostart_entry(const fs::path& program, const std::vector<std::string>& arguments) {
  LP_ASSIGN(auto path, autostart_entry_path());
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return error(ec.message());
  std::string exec = exec_quote(program.string());
  for (const auto& a : arguments) {
    exec += ' ';
    exec += exec_quote(a);
  }
  // Written beside the entry and renamed over it, so a crash never leaves half an entry.
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Larkpost\n"
           "Comment=Mail\n"
           "Exec="
        << exec
        << "\n"
           "Icon="
        << kAppId
        << "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    // A failed open or write leaves the stream failed, so this one check covers them all.
    if (!out.flush()) return error("could not write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) return error(ec.message());
  return {};
}

Status remove_autostart_entry() {
  LP_ASSIGN(auto path, autostart_entry_path());
  std::error_code ec;
  // fs::remove leaves ec clear when nothing is there, so removing twice succeeds.
  fs::remove(path, ec);
  if (ec) return error(ec.message());
  return {};
}

Result<fs::path> current_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return error(ec.message());
  return p;
}

}  // namespace larkpost::platform
