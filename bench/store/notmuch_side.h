#pragma once
// The benchmark's other side: the same generated mail written to a Maildir, indexed by notmuch,
// and searched through notmuch's library (its Python binding, as Debian packages it) with the
// database kept open.
#include "db/connection.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace larkpost::bench {

// Writes every placement of the stored mail as a Maildir file under `dir` (one folder per account
// and folder, read and flagged state in the file names, attachments as MIME parts) and indexes it
// with `notmuch new`, unless `dir` already holds an index.
Status prepare_notmuch(db::Connection& conn, const std::filesystem::path& dir);

// notmuch's library search, kept running beside the benchmark with its database open, so each of
// its searches can be timed right after the same search of ours.
class NotmuchSearch {
 public:
  // Opens the index under `dir` (as `prepare_notmuch` left it); each search takes the newest
  // `limit` messages.
  static Result<NotmuchSearch> start(const std::filesystem::path& dir, int limit);
  NotmuchSearch(NotmuchSearch&& other) noexcept;
  NotmuchSearch& operator=(NotmuchSearch&&) = delete;
  ~NotmuchSearch();

  // How long one run of `query` took there, in milliseconds.
  Result<double> time(const std::string& query);

 private:
  NotmuchSearch(int pid, FILE* to, FILE* from) : pid_(pid), to_(to), from_(from) {}
  int pid_;
  FILE* to_;
  FILE* from_;
};

}  // namespace larkpost::bench
