/*
 * Fills a database with made-up mail that a seed determines, and returns the folder, message and
 * search words a benchmark can ask for. Accounts and folders are committed first; then a loop
 * draws one message at a time, oldest first, and hands each copy to a writer that stores it
 * through the sync's own functions. The writer queues headers by folder and can store a body only
 * once its header has a database id, so its finish must run before the pins are set and the
 * longest thread is looked up. One random generator feeds every choice, so an added, removed or
 * moved draw changes all the mail after it.
 */
#include "bench/store/mailbox_generator.h"
#include "db/search_merging.h"
#include "store/mail_sync.h"
#include "sync/bodies.h"
#include "sync/messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace larkpost::bench {

namespace {

// The position is the frequency rank, so the order matters: generate_mailbox takes its search
// words from places 1 to 3 and its mailing list names from place 20 on.
constexpr std::array kWords = {
    "the",      "meeting",    "notes",     "report",   "project", "update",    "invoice",   "order",    "shipping",
    "delivery", "weekly",     "review",    "budget",   "plan",    "team",      "call",      "tomorrow", "agenda",
    "draft",    "contract",   "payment",   "receipt",  "travel",  "flight",    "hotel",     "booking",  "family",
    "dinner",   "photos",     "weekend",   "question", "answer",  "thanks",    "please",    "attached", "document",
    "schedule", "release",    "version",   "feature",  "issue",   "customer",  "support",   "account",  "password",
    "security", "newsletter", "offer",     "discount", "sale",    "event",     "ticket",    "concert",  "garden",
    "school",   "holiday",    "summer",    "winter",   "office",  "quarterly", "results",   "numbers",  "slides",
    "feedback", "interview",  "candidate", "deadline", "launch",  "design",    "prototype", "server",   "backup"};

constexpr std::array kFirstNames = {"anna",  "ben",   "carla", "david", "emma",  "felix", "greta",  "hugo",
                                    "ida",   "jonas", "karin", "lukas", "maria", "nils",  "olga",   "paul",
                                    "quinn", "rosa",  "sven",  "tina",  "ulf",   "vera",  "walter", "yara"};

constexpr std::array kAttachmentNames = {"report.pdf",    "invoice.pdf", "photo.jpg", "slides.pptx", "budget.xlsx",
                                         "contract.docx", "ticket.pdf",  "notes.txt", "scan.png",    "archive.zip"};

// The vocabulary: the common words first, then made-up words for a long tail of rare ones.
std::vector<std::string> vocabulary(std::mt19937_64& rng) {
  std::vector<std::string> words(kWords.begin(), kWords.end());
  constexpr std::array syllables = {"ka", "lo", "mi", "ne", "su", "tor", "vin", "dra", "pel", "qua", "rix", "zen"};
  std::uniform_int_distribution<size_t> pick(0, syllables.size() - 1);
  // The 72 common words leave 5,928 places, while twelve syllables taken three at a time give
  // 1,728 words. Made-up words therefore repeat, and one can hold several ranks. The size must
  // stay above 5,000, the place rare_word is read from.
  while (words.size() < 6000) {
    std::string word;
    for (int i = 0; i < 3; ++i) word += syllables[pick(rng)];
    words.push_back(word);
  }
  return words;
}

// Zipf-like ranks: a few words are everywhere, most are rare.
class WordSource {
 public:
  // The generator is kept by reference, so it must outlive this object, and words and the caller's
  // other choices come from one sequence of draws.
  WordSource(std::vector<std::string> words, std::mt19937_64& rng) : words_(std::move(words)), rng_(rng) {
    std::vector<double> weights;
    // The weight is 1/rank: 1 for the first word, 0.5 for the second, 0.0002 for the one at rank
    // 5,000. The weights add up to about 9.3, so the first word makes up roughly 11% of the text.
    for (size_t rank = 1; rank <= words_.size(); ++rank) weights.push_back(1.0 / static_cast<double>(rank));
    dist_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }
  const std::string& next() { return words_[dist_(rng_)]; }
  std::string sentence(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += next();
    }
    return out;
  }
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
  std::mt19937_64& rng_;
  std::discrete_distribution<size_t> dist_;
};

struct Folders {
  int64_t account = 0;
  int64_t inbox = 0, sent = 0, drafts = 0, trash = 0, junk = 0, archive = 0;
  std::vector<int64_t> labels;
};

// The address serves as display name too, and each folder's path as its name. The account's id is
// read before the folder inserts, which replace the connection's last row id.
Result<Folders> add_account(db::Connection& conn, const std::string& address, int64_t position) {
  LP_TRY(conn.execute("INSERT INTO accounts (address, display_name, kind, position) VALUES (?1, ?1, 'gmail', ?2)",
                      address, position));
  const int64_t account = conn.last_insert_rowid();
  Folders f;
  f.account = account;
  auto add = [&](const std::string& name, const std::string& role) -> Result<int64_t> {
    LP_TRY(conn.execute("INSERT INTO folders (account_id, path, name, role, uid_validity) VALUES (?1, ?2, ?2, ?3, 1)",
                        account, name, role));
    return conn.last_insert_rowid();
  };
  LP_ASSIGN(f.inbox, add("INBOX", "inbox"));
  LP_ASSIGN(f.sent, add("Sent", "sent"));
  LP_ASSIGN(f.drafts, add("Drafts", "drafts"));
  LP_ASSIGN(f.trash, add("Trash", "trash"));
  LP_ASSIGN(f.junk, add("Spam", "junk"));
  LP_ASSIGN(f.archive, add("All Mail", "archive"));
  // Newsletters must stay last: generate_mailbox files the labelled copies of list mail under
  // labels.back().
  for (const char* label : {"Work", "Family", "Receipts", "Travel", "Newsletters"}) {
    LP_ASSIGN(int64_t id, add(label, "custom"));
    f.labels.push_back(id);
  }
  return f;
}

// The mail as a first sync writes it, through the same writer: each folder's new messages in
// chunks of the sync's header fetch, one refetchable transaction per chunk, then the bodies newest
// first, a prefetch chunk per transaction. A database filled in one transaction has its full-text
// index in a few large segments, which makes searching it look faster than a synced one.
class SyncLikeWriter {
 public:
  explicit SyncLikeWriter(db::Connection& conn) : conn_(conn) {}

  // Queues a message of a folder with the body a later prefetch would store, if any.
  Status add(store::FetchedMessage message, std::optional<parse::ParsedBody> body) {
    // Read before the message is moved into the queue on the next lines.
    const int64_t folder = message.folder_id;
    auto& chunk = pending_[folder];
    chunk.push_back({std::move(message), std::move(body)});
    // Equality is enough, because a queue grows by one message at a time and write_headers empties
    // it when it succeeds.
    if (chunk.size() == sync::kHeaderChunk) return write_headers(folder);
    return {};
  }

  // Writes what is still queued: the last chunk of every folder, then every body.
  Status finish() {
    // write_headers clears a queue but leaves its map entry in place, so this iteration stays
    // valid.
    for (auto& [folder, chunk] : pending_)
      if (!chunk.empty()) LP_TRY(write_headers(folder));
    // The prefetch takes the newest mail first.
    std::stable_sort(bodies_.begin(), bodies_.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
    for (size_t start = 0; start < bodies_.size(); start += sync::kPrefetchChunk) {
      // The chunk only points into bodies_, which must not change until store_bodies has returned.
      // With a chunk size of 50, 120 bodies would go as 50, 50 and 20.
      std::vector<std::pair<int64_t, const parse::ParsedBody*>> chunk;
      for (size_t i = start; i < std::min(bodies_.size(), start + sync::kPrefetchChunk); ++i)
        chunk.emplace_back(bodies_[i].message_id, &bodies_[i].body);
      LP_TRY(std::move(store::store_bodies(conn_, chunk).failure));
      LP_TRY(merge_search());
    }
    bodies_.clear();
    return {};
  }

 private:
  struct Queued {
    store::FetchedMessage message;
    std::optional<parse::ParsedBody> body;
  };
  struct WaitingBody {
    int64_t message_id;
    int64_t date;
    parse::ParsedBody body;
  };

  // Stores one folder's queue in one transaction and then moves the bodies to bodies_ under the
  // ids the store gave. The messages are copied, not moved, because the queued ones are still read
  // for their dates afterwards.
  Status write_headers(int64_t folder) {
    auto& queued = pending_[folder];
    std::vector<store::FetchedMessage> messages;
    messages.reserve(queued.size());
    for (const auto& q : queued) messages.push_back(q.message);
    std::vector<std::optional<int64_t>> ids;
    LP_TRY(store::in_refetchable_transaction(conn_, [&]() -> Status {
      LP_ASSIGN(ids, store::store_fetched_chunk(conn_, messages));
      return {};
    }));
    LP_TRY(merge_search());
    // ids runs parallel to the queue. A message without an id has no row to attach a body to, so
    // its body is dropped; one without a date counts as 0 and goes last in the newest-first order.
    for (size_t i = 0; i < queued.size(); ++i)
      if (ids[i] && queued[i].body)
        bodies_.push_back({*ids[i], queued[i].message.headers.date.value_or(0), std::move(*queued[i].body)});
    queued.clear();
    return {};
  }

  // The merging the sync does after each chunk (see db::merge_search_indexes).
  Status merge_search() {
    // Goes round the tables until a whole round merges nothing. The step is taken before the
    // results are combined, so each table gets its turn even when an earlier one has already
    // merged.
    for (bool merged = true; merged;) {
      merged = false;
      for (const char* table : db::kSearchTables) {
        LP_ASSIGN(bool step, db::merge_search_step(conn_, table));
        merged = merged || step;
      }
    }
    return {};
  }

  db::Connection& conn_;
  std::map<int64_t, std::vector<Queued>> pending_;
  std::vector<WaitingBody> bodies_;
};

}  // namespace

// The same seed and shape give the same mail with one standard library; the distributions may give
// other values with another, as the standard does not fix their algorithms.
Result<MailboxFacts> generate_mailbox(db::Connection& conn, const MailboxShape& shape) {
  std::mt19937_64 rng(shape.seed);
  WordSource words(vocabulary(rng), rng);
  std::uniform_real_distribution<double> chance(0, 1);
  // Returns a reference into the list and needs at least one element, since size() - 1 would wrap
  // round for an empty one.
  auto pick = [&](auto& list) -> decltype(list[0]) {
    return list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)];
  };

  MailboxFacts facts;
  // Zero or fewer accounts become one, and more than there are prepared addresses are cut to that
  // number.
  const int account_count = std::clamp(shape.accounts, 1, static_cast<int>(std::size(kMailboxAccounts)));
  std::vector<Folders> accounts;
  LP_TRY(db::in_transaction(conn, [&]() -> Status {
    for (int i = 0; i < account_count; ++i) {
      LP_ASSIGN(Folders made, add_account(conn, kMailboxAccounts[i], i));
      accounts.push_back(std::move(made));
    }
    return {};
  }));
  facts.inbox_folder = accounts[0].inbox;

  // Senders: people (personal mail, focused) and mailing lists (unfocused, with unsubscribe offers).
  std::vector<std::pair<std::string, std::string>> people, lists;
  // 24 names on three domains make 72 people, so a search for one first name finds three senders.
  for (const char* first : kFirstNames)
    for (const char* domain : {"example.com", "mail.example.net", "example.org"})
      people.emplace_back(std::string(first), std::string(first) + "@" + domain);
  for (int i = 0; i < 60; ++i) {
    const std::string name = words.words()[static_cast<size_t>(i + 20)] + " weekly";
    lists.emplace_back(name, "news@" + words.words()[static_cast<size_t>(i + 20)] + ".example");
  }

  // A fixed moment instead of the clock, so the dates and the age limits below do not depend on
  // the day of the run.
  const int64_t now = 1'717'200'000;
  const int64_t span = 5LL * 365 * 86400;
  std::vector<int64_t> dates(static_cast<size_t>(shape.messages));
  for (auto& d : dates) d = now - static_cast<int64_t>(chance(rng) * static_cast<double>(span));
  // Oldest first, so that UIDs, which are handed out in loop order, rise with the date in each
  // folder.
  std::sort(dates.begin(), dates.end());

  SyncLikeWriter writer(conn);
  std::map<std::string, int> thread_sizes;
  std::vector<std::pair<std::string, std::string>> open_threads;  // (thread key, subject)
  std::map<int64_t, uint32_t> last_uid;                           // by folder
  std::vector<std::string> pinned;                                // Message-IDs the user pinned
  // A copy in a second folder (a label) is a message of its own, as the sync stores it, and counts
  // towards the shape's number.
  int64_t stored = 0;
  // Each round stores at least one copy, so n cannot overtake stored and stays inside dates.
  for (size_t n = 0; stored < shape.messages; ++n) {
    const int64_t date = dates[n];
    // One draw per message whatever the number of accounts, so the mail is the same for a seed.
    const bool first_account = chance(rng) < 0.8 || account_count == 1;
    // The first account gets about 80% and the others take turns by n: with three accounts,
    // message 7 gives 1 + 7 % 2 = 2, the third. With a single account the remainder, which would
    // divide by zero, is not computed.
    const Folders* folders =
        &accounts[first_account ? 0 : 1 + static_cast<size_t>(static_cast<int64_t>(n) % (account_count - 1))];
    const bool from_list = chance(rng) < 0.4;
    const auto& sender = from_list ? pick(lists) : pick(people);
    const std::string message_id = "<m" + std::to_string(n) + "@gen.example>";
    std::string subject, thread_key = message_id, refs;
    if (!from_list && !open_threads.empty() && chance(rng) < 0.35) {
      // Replies go to one of the 41 threads started last. With fewer, the draw is cut to the
      // oldest: 10 threads and a draw of 25 give min(9, 25) = 9, which is index 0.
      const auto& thread =
          open_threads[open_threads.size() - 1 -
                       std::min<size_t>(open_threads.size() - 1, std::uniform_int_distribution<size_t>(0, 40)(rng))];
      thread_key = thread.first;
      refs = thread.first;
      subject = "Re: " + thread.second;
    } else {
      subject = from_list ? sender.first + ": " + words.sentence(4) : words.sentence(2) + " " + words.sentence(3);
      if (!from_list) open_threads.emplace_back(thread_key, subject);
    }
    const bool outgoing = !from_list && chance(rng) < 0.12;
    const bool attachment = chance(rng) < 0.15;
    const bool unread = date > now - int64_t{60} * 86400 ? chance(rng) < 0.5 : chance(rng) < 0.03;
    const std::string body = words.sentence(40 + static_cast<int>(chance(rng) * 120));

    store::FetchedMessage m;
    parse::FetchedHeaders& h = m.headers;
    h.message_id = message_id;
    if (!refs.empty()) h.references = refs;
    h.from_name = outgoing ? "Me" : sender.first;
    h.from_address = outgoing ? "me@example.org" : sender.second;
    h.to_list = outgoing ? sender.first + " <" + sender.second + ">" : "Me <me@example.org>";
    h.to_addresses = outgoing ? sender.second : std::string("me@example.org");
    h.subject = subject;
    h.date = date;
    h.focused = !from_list;
    h.has_attachment = attachment;
    h.auth = "id=mx.example.org;spf=pass;dkim=pass;dmarc=pass";
    // substr(5) drops "news@" and leaves the domain. The JSON is put together by hand, which works
    // because the list names are plain lower-case letters that need no escaping.
    if (from_list)
      h.unsubscribe = R"({"https":"https://)" + sender.second.substr(5) + R"(/unsubscribe?u=1","mailto":"mailto:)" +
                      sender.second + R"(?subject=unsubscribe","oneClick":true})";
    m.account_id = folders->account;
    m.arrival = date;
    m.size = static_cast<uint32_t>(body.size() + 900);
    m.unread = unread;
    m.flagged = chance(rng) < 0.02;
    // Only the Message-ID is noted, because the row does not exist until the writer has stored its
    // chunk.
    if (chance(rng) < 0.0003) pinned.push_back(message_id);

    // The recent mail has its body; older mail is fetched on first open.
    std::optional<parse::ParsedBody> parsed;
    // The same 365 days that startup_mailbox writes as body_days; change them together, or its
    // sync round would find bodies to download.
    if (date > now - int64_t{365} * 86400) {
      parsed.emplace();
      parsed->html = "<p>" + body + "</p>";
      parsed->plain = body;
      parsed->preview = body.substr(0, parse::kPreviewChars);
      if (attachment)
        parsed->attachments.push_back(
            {std::string(pick(kAttachmentNames)), "application/octet-stream", static_cast<uint64_t>(chance(rng) * 4e6), std::nullopt});
    }

    int64_t home = folders->inbox;
    // The limits add up: 25% archive, 3% trash, 2% junk and the remaining 70% inbox, so 0.27 means
    // trash. Outgoing mail goes to Sent whatever the draw.
    const double where = chance(rng);
    if (outgoing) home = folders->sent;
    else if (where < 0.25) home = folders->archive;
    else if (where < 0.28) home = folders->trash;
    else if (where < 0.30) home = folders->junk;
    std::vector<int64_t> placed = {home};
    if (chance(rng) < 0.15) placed.push_back(from_list ? folders->labels.back() : pick(folders->labels));
    for (int64_t folder : placed) {
      // Checked for each copy, so a message with a label cannot push the total one past the
      // shape's number.
      if (stored == shape.messages) break;
      ++stored;
      ++thread_sizes[thread_key];
      m.folder_id = folder;
      // A folder's counter starts at 0 in the map, so its first UID is 1.
      m.uid = ++last_uid[folder];
      LP_TRY(writer.add(m, parsed));
    }
  }
  LP_TRY(writer.finish());

  LP_TRY(db::in_transaction(conn, [&]() -> Status {
    // Matches by Message-ID, so the copy in a label folder is pinned along with the first.
    for (const auto& message_id : pinned)
      LP_TRY(conn.execute("UPDATE messages SET pinned = 1 WHERE message_id = ?1", message_id));
    return {};
  }));
  // Sizes count copies, and of equal threads the first key in map order wins. The key is the
  // Message-ID of the thread's first message, which replies carry as their reference; max(id)
  // picks the row stored last.
  const auto longest = std::max_element(thread_sizes.begin(), thread_sizes.end(),
                                        [](const auto& x, const auto& y) { return x.second < y.second; });
  LP_ASSIGN(facts.long_thread_message, conn.query_row(
                                           "SELECT max(id) FROM messages WHERE thread_key = ?1",
                                           [](const db::Row& r) { return r.int64(0); }, longest->first));
  // With the present tables these are "meeting", the phrase "meeting notes" and "from:anna
  // report", so anna must stay among the first names.
  facts.common_word = words.words()[1];   // second most frequent
  facts.rare_word = words.words()[5000];  // deep in the tail
  facts.phrase = words.words()[1] + " " + words.words()[2];
  facts.sender_word = "from:anna " + words.words()[3];
  return facts;
}

}  // namespace larkpost::bench
