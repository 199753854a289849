#pragma once
// The benchmark's other side: the same generated mail written to a Maildir, indexed by notmuch,
// and searched through notmuch's library (its Python binding, as Debian packages it) with the
// database kept open.
#include "db/connection.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace larkpost::bench {

// Writes every placement of the stored mail as a Maildir file under `dir` (one folder per account
// and folder, read and flagged state in the file names, attachments as MIME parts) and indexes it
// with `notmuch new`, unless `dir` already holds an index.
Status prepare_notmuch(db::Connection& conn, const std::filesystem::path& dir);

// Each query's p95 in milliseconds over `runs` runs, each taking the newest `limit` messages;
// `queries` pairs a label with a notmuch query.
Result<std::map<std::string, double>> notmuch_p95(const std::filesystem::path& dir,
                                                  const std::vector<std::pair<std::string, std::string>>& queries,
                                                  int runs, int limit);

}  // namespace larkpost::bench
