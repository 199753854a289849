#pragma once
// Thunderbird's data for the same mail, as a user keeping the mail on the computer has it: its
// profile once every message of the account is downloaded for offline use and in its search index
// (thunderbird_side.py sets the profile up and runs it).
#include "core/result.h"

#include <cstdint>
#include <string>

namespace larkpost::bench {

struct ThunderbirdData {
  double mb = 0;          // the whole profile, as du counts it
  double offline_mb = 0;  // the mail kept offline
  double index_mb = 0;    // its search index
  int64_t offline = 0;    // messages kept offline
  int64_t indexed = 0;    // messages in its search index
  double seconds = 0;     // until its mail files stopped changing
};

// Runs Thunderbird against the IMAP server on 127.0.0.1:`port` holding `messages` messages; an
// error saying why when it is not installed or fails.
Result<ThunderbirdData> thunderbird_data(uint16_t port, const std::string& user, const std::string& password,
                                         int messages);

// The line beside the data folder's figures for `messages` messages (`our_mb` once the log is cut
// back), and the machine-readable one the benchmark prints before its last.
void print_thunderbird(const Result<ThunderbirdData>& thunderbird, int messages, double our_mb);
void print_thunderbird_summary(const Result<ThunderbirdData>& thunderbird, int messages, double our_mb);

}  // namespace larkpost::bench
