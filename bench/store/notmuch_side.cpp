/*
 * Turns the stored messages into Maildir files for notmuch to index, then has searches timed by a
 * Python child process. `prepare_notmuch` runs one joined query, and `message_file` builds the
 * text of each mail from the row, so the column order of that query ties the two together.
 * `NotmuchSearch::start` needs the directory that `prepare_notmuch` filled and connects to its
 * child by two pipes. `time` then sends one line and blocks until one line comes back. The object
 * owns the child and both streams until it is moved from or destroyed.
 */
#include "bench/store/notmuch_side.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <utility>

namespace larkpost::bench {

namespace {

namespace fs = std::filesystem;

fs::path mail_root(const fs::path& dir) { return dir / "mail"; }
fs::path config_file(const fs::path& dir) { return dir / "notmuch-config"; }

// Inside single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The fixed +0000 is right only because `gmtime_r` breaks the time down in UTC: 0 gives Thu, 01
// Jan 1970 00:00:00 +0000.
std::string rfc_date(int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::array<char, 64> text{};
  std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return text.data();
}

// The body in lines of a few words, as mail carries it.
std::string wrapped(const std::string& body) {
  std::string out;
  int words = 0;
  // Every twelfth space becomes the line break, so 25 words parted by single spaces break after
  // words 12 and 24.
  for (char c : body) {
    if (c == ' ' && ++words % 12 == 0) out += '\n';
    else out += c;
  }
  return out + '\n';
}

// The indexes are positions in the SELECT of `prepare_notmuch`: a column added or moved there
// shifts them here.
std::string message_file(const db::Row& r) {
  std::string out = "From: " + r.text(3) + " <" + r.text(4) + ">\nTo: " + r.text(5) + "\nSubject: " + r.text(6) +
                    "\nDate: " + rfc_date(r.int64(7)) + "\nMessage-ID: " + r.text(2) + "\nMIME-Version: 1.0\n";
  const std::string body = wrapped(r.text(11));
  if (!r.boolean(10)) return out + "Content-Type: text/plain; charset=utf-8\n\n" + body;
  return out +
         "Content-Type: multipart/mixed; boundary=\"part\"\n\n--part\nContent-Type: text/plain; charset=utf-8\n\n" +
         body +
         "--part\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"report.pdf\"\n"
         "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQKJcTl8uXrp/Og0MTGCg==\n--part--\n";
}

}  // namespace

Status prepare_notmuch(db::Connection& conn, const fs::path& dir) {
  if (fs::exists(mail_root(dir) / ".notmuch")) return {};
  std::error_code ec;
  fs::create_directories(mail_root(dir), ec);
  if (ec) return error(ec.message());
  {
    // The block closes the stream, so the settings are written out before notmuch reads them.
    std::ofstream config(config_file(dir));
    config << "[database]\npath=" << fs::absolute(mail_root(dir)).string()
           << "\n[new]\ntags=\n[maildir]\nsynchronize_flags=true\n";
  }
  // A message in two folders gives two rows and so two files with the same Message-ID; one without
  // a folder or a search row gives none.
  LP_ASSIGN(auto stmt,
            conn.prepare("SELECT m.id, m.account_id, m.message_id, m.from_name, m.from_address, m.to_list, "
                         "m.subject, m.date, m.unread, m.flagged, m.has_attachment, s.body, f.name "
                         "FROM messages m JOIN search_index s ON s.rowid = m.id "
                         "JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = mf.folder_id"));
  for (;;) {
    LP_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    const db::Row r = stmt.row();
    const fs::path folder = mail_root(dir) / std::to_string(r.int64(1)) / r.text(12);
    if (!fs::exists(folder / "cur")) {
      for (const char* part : {"cur", "new", "tmp"}) fs::create_directories(folder / part, ec);
      if (ec) return error(ec.message());
    }
    // Maildir's info: F flagged, S seen; notmuch turns them into its tags.
    const std::string flags = std::string(r.boolean(9) ? "F" : "") + (r.boolean(8) ? "" : "S");
    // Message 42, flagged and read, becomes 42.larkpost:2,FS. The id keeps names apart within a
    // folder, and Maildir wants its flags in ASCII order.
    std::ofstream file(folder / "cur" / (std::to_string(r.int64(0)) + ".larkpost:2," + flags));
    file << message_file(r);
    if (!file) return error("Could not write the Maildir under " + dir.string());
  }
  const std::string command = "notmuch --config=" + shell_quoted(config_file(dir).string()) + " new --quiet";
  if (std::system(command.c_str()) != 0) return error("notmuch new failed");
  return {};
}

Result<NotmuchSearch> NotmuchSearch::start(const fs::path& dir, int limit) {
  // A search side that died must fail the bench with a text, not end it with a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::array<int, 2> to{}, from{};
  if (::pipe(to.data()) != 0) return error("Could not run notmuch's search");
  if (::pipe(from.data()) != 0) {
    ::close(to[0]), ::close(to[1]);
    return error("Could not run notmuch's search");
  }
  // Debian's binding is installed for Debian's own Python.
  const std::string script = LARKPOST_BENCH_STORE_DIR "/notmuch_search.py";
  // Built before the fork, so the child has only system calls to make before `execl`.
  const std::string maildir = fs::absolute(mail_root(dir)).string();
  const std::string taken = std::to_string(limit);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to[0], STDIN_FILENO);
    ::dup2(from[1], STDOUT_FILENO);
    // Left open, the child's own copy of `to[1]` would keep its standard input from ever reaching
    // its end.
    for (int fd : {to[0], to[1], from[0], from[1]}) ::close(fd);
    ::execl("/usr/bin/python3", "python3", script.c_str(), maildir.c_str(), taken.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to[0]), ::close(from[1]);
  if (pid < 0) {
    ::close(to[1]), ::close(from[0]);
    return error("Could not run notmuch's search");
  }
  // Nothing waits for Python here: if `execl` failed, the first `time` call reports it, as `from_`
  // is then at its end.
  return NotmuchSearch(pid, ::fdopen(to[1], "w"), ::fdopen(from[0], "r"));
}

// The emptied values make the destructor of `other` do nothing; otherwise both would close the
// streams and wait for the child.
NotmuchSearch::NotmuchSearch(NotmuchSearch&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      to_(std::exchange(other.to_, nullptr)),
      from_(std::exchange(other.from_, nullptr)) {}

NotmuchSearch::~NotmuchSearch() {
  // Closed before `waitpid`, which blocks until the child exits: a child still reading queries
  // needs to see the end of its input first.
  if (to_) std::fclose(to_);
  if (from_) std::fclose(from_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

Result<double> NotmuchSearch::time(const std::string& query) {
  std::fprintf(to_, "%s\n", query.c_str());
  // The stream to a pipe is buffered, so without the flush the query could stay here while `fgets`
  // waits for its answer.
  std::fflush(to_);
  std::array<char, 64> line{};
  if (!std::fgets(line.data(), line.size(), from_)) return error("notmuch's search stopped");
  char* end = nullptr;
  const double ms = std::strtod(line.data(), &end);
  // `strtod` leaves `end` at the start when it finds no number, which tells a line without one
  // from a true 0.
  if (end == line.data()) return error("notmuch's search answered no time");
  return ms;
}

}  // namespace larkpost::bench
