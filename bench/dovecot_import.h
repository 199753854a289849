#pragma once
// Fills a private Dovecot's INBOX as a mail server takes mail in: through Dovecot's own saving
// (doveadm import from an mbox file, one process for all), so the server names, sizes and indexes
// the messages as it does delivered mail. Files written into a Maildir behind Dovecot's back carry
// no sizes in their names: Dovecot then writes each fetched message's size into its file list,
// rewriting the whole list (8 MB at 100,000) every few fetches.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace larkpost::bench {

// `message(n)` gives the n-th message (1-based), its lines ending in CRLF or LF.
inline bool import_to_inbox(const nlohmann::json& info, const std::string& user, int count,
                            const std::function<std::string(int)>& message) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("larkpost-bench-mbox-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // doveadm runs as the mail user and keeps a little state beside the file it reads.
  fs::permissions(dir, fs::perms::all);
  {
    std::ofstream mbox(dir / "inbox", std::ios::binary);
    for (int n = 1; n <= count; ++n) {
      std::string text = message(n);
      std::erase(text, '\r');  // an mbox file holds lines as the system writes them
      mbox << "From sender@example.com Mon Jan  1 10:00:00 2024\n" << text << "\n";
    }
  }
  fs::permissions(dir / "inbox", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read);
  const std::string import = "doveadm -c '" + info["conf"].get<std::string>() + "' import -u " + user + " 'mbox:" +
                             dir.string() + ":INBOX=" + (dir / "inbox").string() + "' '' all";
  const bool imported = std::system(import.c_str()) == 0;
  fs::remove_all(dir);
  return imported;
}

}  // namespace larkpost::bench
