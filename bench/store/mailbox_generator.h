#pragma once
// A seeded, realistic mailbox written into an open database as a first sync writes it (through
// the sync's chunk writer): accounts with the usual folders and labels, conversations, mailing
// lists, attachments and bodies, and the full-text index, so the reading commands can be timed
// at a size users have, on the database they would have.
#include "db/connection.h"

#include <cstdint>
#include <string>

namespace larkpost::bench {

struct MailboxShape {
  // Stored messages: a copy in a label's folder is one of its own, as the sync stores it.
  int64_t messages = 100'000;
  uint64_t seed = 20240601;
  // The first account gets four fifths of the mail; the others share the rest.
  int accounts = 2;
};

// The accounts' addresses, in the order they are made (up to three accounts).
inline constexpr const char* kMailboxAccounts[] = {"me@example.org", "me@work.example", "me@home.example"};

// What the benchmark asks about, read back from the generated mail.
struct MailboxFacts {
  int64_t inbox_folder = 0;
  int64_t long_thread_message = 0;  // a message whose conversation is among the longest
  std::string common_word, rare_word, phrase, sender_word;
};

Result<MailboxFacts> generate_mailbox(db::Connection& conn, const MailboxShape& shape);

}  // namespace larkpost::bench
