// Times the reading commands (list pages, every search kind) through the dispatcher on a
// generated mailbox in an encrypted database, and prints the plan of the folder page query.
// Prints figures; never fails a run.
//
//   store_bench [--messages N] [--seed S] [--runs R] [--db PATH] [--notmuch DIR]
//
// With --db, an existing database there is reused and a missing one is generated and kept. With
// --notmuch, the same mail is written to a Maildir in DIR and indexed by notmuch (once; a DIR that
// holds an index is reused), and each search kind is timed there too, each of its runs right after
// one of ours, so the load of the machine weighs on both alike.
#include "app/dispatch.h"
#include "bench/store/mailbox_generator.h"
#include "bench/store/notmuch_side.h"
#include "db/database.h"
#include "db/settings.h"
#include "platform/keyring.h"
#include "program/all_commands.h"
#include "quiet_desktop.h"
#include "store/search.h"
#include "store/summaries.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace larkpost::bench {
namespace {

const std::string kKey(64, 'b');
constexpr const char* kFactsSetting = "bench_mailbox";

struct Options {
  MailboxShape shape;
  int runs = 200;
  std::filesystem::path db;
  std::filesystem::path notmuch;
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--messages") o.shape.messages = std::stoll(value);
    else if (flag == "--seed") o.shape.seed = std::stoull(value);
    else if (flag == "--runs") o.runs = std::stoi(value);
    else if (flag == "--db") o.db = value;
    else if (flag == "--notmuch") o.notmuch = value;
  }
  return o;
}

// Calls one synchronous command as the page does and answers how long it took, in milliseconds.
double timed_call(App& app, const std::string& name, const std::string& args, size_t* rows) {
  std::string answer;
  bool ok = false;
  const auto start = std::chrono::steady_clock::now();
  dispatch_command(app, name, args, [&](bool success, std::string text) {
    ok = success;
    answer = std::move(text);
  });
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!ok) std::fprintf(stderr, "%s %s failed: %s\n", name.c_str(), args.c_str(), answer.c_str());
  else if (rows) *rows = nlohmann::json::parse(answer).size();
  return ms;
}

double percentile(std::vector<double> times, double q) {
  std::sort(times.begin(), times.end());
  return times[std::min(times.size() - 1, static_cast<size_t>(q * static_cast<double>(times.size())))];
}

// Calls before the timed ones, so the page cache and the prepared statements are as a person
// using the program finds them, not as a first call after opening finds them.
constexpr int kWarmUps = 10;

// Answers the p95 in milliseconds. With `notmuch`, each of our calls is followed by notmuch's
// search for `theirs`, so a burst of load on the machine falls on both sides alike; `their_p95`
// is its p95.
double measure(App& app, int runs, const std::string& label, const std::string& name, const std::string& args,
               NotmuchSearch* notmuch = nullptr, const std::string& theirs = {}, double* their_p95 = nullptr) {
  size_t rows = 0;
  std::vector<double> times, their_times;
  times.reserve(static_cast<size_t>(runs));
  for (int i = 0; i < kWarmUps + runs; ++i) {
    const double ms = timed_call(app, name, args, i == 0 ? &rows : nullptr);
    if (i >= kWarmUps) times.push_back(ms);
    if (!notmuch) continue;
    auto their_ms = notmuch->time(theirs);
    if (!their_ms) {
      std::fprintf(stderr, "%s\n", their_ms.error().c_str());
      notmuch = nullptr;
    } else if (i >= kWarmUps) {
      their_times.push_back(*their_ms);
    }
  }
  std::printf("%-40s p50 %8.3f ms   p95 %8.3f ms   rows %zu\n", label.c_str(), percentile(times, 0.50),
              percentile(times, 0.95), rows);
  if (their_p95 && their_times.size() == times.size()) *their_p95 = percentile(their_times, 0.95);
  return percentile(times, 0.95);
}

// The machine's load average over the last minute, as the kernel tells it.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one;
  file >> one;
  return one.empty() ? "unknown" : one;
}

void print_plan(db::Connection& conn, const std::string& label, const std::string& sql) {
  std::printf("\nEXPLAIN QUERY PLAN, %s:\n", label.c_str());
  auto plan = conn.query_all("EXPLAIN QUERY PLAN " + sql, [](const db::Row& r) { return r.text(3); });
  if (!plan) return (void)std::printf("  %s\n", plan.error().c_str());
  for (const auto& line : *plan) std::printf("  %s\n", line.c_str());
}

std::string search_args(const std::string& query, const std::string& filters = R"({"date":"any"})") {
  return R"({"query":)" + nlohmann::json(query).dump() + R"(,"filters":)" + filters + "}";
}

int run(int argc, char** argv) {
  Options options = read_options(argc, argv);
  std::optional<std::filesystem::path> scratch;
  if (options.db.empty()) {
    scratch = std::filesystem::temp_directory_path() / ("larkpost-store-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(*scratch);
    options.db = *scratch / "larkpost.db";
  }
  const bool fresh = !std::filesystem::exists(options.db);
  auto conn = db::open_database(options.db, kKey);
  if (!conn) return std::fprintf(stderr, "Could not open %s: %s\n", options.db.c_str(), conn.error().c_str()), 1;

  // What to ask about is kept beside the generated mail, so a reused database is asked the same.
  MailboxFacts facts;
  if (fresh) {
    const auto start = std::chrono::steady_clock::now();
    auto made = generate_mailbox(*conn, options.shape);
    if (!made) return std::fprintf(stderr, "Could not generate the mailbox: %s\n", made.error().c_str()), 1;
    facts = *made;
    const nlohmann::json kept = {{"inbox", facts.inbox_folder}, {"thread", facts.long_thread_message},
                                 {"common", facts.common_word}, {"rare", facts.rare_word},
                                 {"phrase", facts.phrase},      {"sender", facts.sender_word}};
    if (auto saved = db::write_setting(*conn, kFactsSetting, kept.dump()); !saved)
      return std::fprintf(stderr, "Could not keep the mailbox facts: %s\n", saved.error().c_str()), 1;
    std::printf("Generated %lld messages (seed %llu) in %.1f s into %s\n",
                static_cast<long long>(options.shape.messages), static_cast<unsigned long long>(options.shape.seed),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), options.db.c_str());
  } else {
    auto kept = db::read_setting(*conn, kFactsSetting);
    if (!kept || !*kept) return std::fprintf(stderr, "%s was not made by this benchmark\n", options.db.c_str()), 1;
    const auto j = nlohmann::json::parse(**kept);
    facts = {j["inbox"], j["thread"], j["common"], j["rare"], j["phrase"], j["sender"]};
    std::printf("Reusing %s\n", options.db.c_str());
  }

  if (!options.notmuch.empty()) {
    const auto start = std::chrono::steady_clock::now();
    if (auto ready = prepare_notmuch(*conn, options.notmuch); !ready)
      return std::fprintf(stderr, "Could not prepare notmuch: %s\n", ready.error().c_str()), 1;
    std::printf("notmuch's index in %s ready after %.1f s\n", options.notmuch.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }

  print_plan(*conn, "folder page", store::message_page_statement(store::PageIndex::kPlacements, 1, false));
  print_plan(*conn, "focused page of two inboxes", store::message_page_statement(store::PageIndex::kFocused, 2, true));

  Runtime runtime(1);
  platform::MemoryKeyring keyring;
  QuietDesktop desktop;
  App app(runtime, keyring, desktop);
  register_all_commands(app.commands());
  app.set_state(std::make_shared<AppState>(db::DbHandle(std::move(*conn)), runtime.executor()));

  const std::string inbox = std::to_string(facts.inbox_folder);
  const auto page = [&](const std::string& folder, const std::string& focused, int offset, const std::string& only) {
    return R"({"folderId":)" + folder + R"(,"focused":)" + focused + R"(,"limit":100,"offset":)" +
           std::to_string(offset) + R"(,"only":)" + only + "}";
  };
  const std::string load_at_start = load_average();
  std::printf("\n%d runs each after %d to warm up, through the dispatcher:\n", options.runs, kWarmUps);
  double first_page = 0, deep_page = 0;
  for (const auto& [label, args] : std::vector<std::pair<std::string, std::string>>{
           {"list_messages first page", page(inbox, "null", 0, "null")},
           {"list_messages focused first page", page(inbox, "true", 0, "null")},
           {"list_messages unread first page", page(inbox, "null", 0, "\"unread\"")},
           {"list_messages flagged first page", page(inbox, "null", 0, "\"flagged\"")},
           {"list_messages every inbox", page("-1", "null", 0, "null")}})
    first_page = std::max(first_page, measure(app, options.runs, label, "list_messages", args));
  for (const auto& [label, args] : std::vector<std::pair<std::string, std::string>>{
           {"list_messages page at 20000", page(inbox, "null", 20000, "null")},
           {"list_messages focused page at 20000", page(inbox, "true", 20000, "null")},
           {"list_messages every inbox at 20000", page("-1", "null", 20000, "null")}})
    deep_page = std::max(deep_page, measure(app, options.runs, label, "list_messages", args));
  measure(app, options.runs, "list_pinned", "list_pinned", R"({"folderId":)" + inbox + "}");

  // Each search kind, alone and with the filters beside the box, and the same search for notmuch:
  // the bench's Maildir has a folder per account (1 and 2) and mail folder, notmuch's tags come
  // from the Maildir flags and the attachments, and dates are bounded by Unix time.
  const std::string common = facts.common_word, rare = facts.rare_word;
  const std::string inboxes = "(folder:1/INBOX or folder:2/INBOX)";
  const int64_t year_ago = store::months_before(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(),
      12);
  struct SearchKind {
    std::string kind, args, notmuch;
  };
  const std::vector<SearchKind> searches = {
      {"common word", search_args(common), common},
      {"rare word", search_args(rare), rare},
      {"prefix", search_args(common.substr(0, 4)), common.substr(0, 4) + "*"},
      {"phrase", search_args("\"" + facts.phrase + "\""), "\"" + facts.phrase + "\""},
      {"from: and a word", search_args(facts.sender_word), facts.sender_word},
      {"to:", search_args("to:anna"), "to:anna"},
      {"subject:", search_args("subject:" + common), "subject:" + common},
      {"in:", search_args("in:inbox"), inboxes},
      {"is:unread", search_args("is:unread"), "tag:unread"},
      {"is:flagged", search_args("is:flagged"), "tag:flagged"},
      {"has:attachment", search_args("has:attachment"), "tag:attachment"},
      {"after: before:", search_args("after:2021-01-01 before:2022-01-01"), "date:@1609459200..@1640995199"},
      {"word in: is:unread", search_args(common + " in:inbox is:unread"),
       common + " and " + inboxes + " and tag:unread"},
      {"word is:flagged", search_args(common + " is:flagged"), common + " and tag:flagged"},
      {"word with account filter", search_args(common, R"({"accountId":2,"date":"any"})"), common + " and path:2/**"},
      {"word with attachment filter", search_args(common, R"({"hasAttachment":true,"date":"any"})"),
       common + " and tag:attachment"},
      {"word older than a year", search_args(common, R"({"date":"older-1y"})"),
       common + " and date:..@" + std::to_string(year_ago - 1)},
  };
  std::optional<NotmuchSearch> notmuch;
  if (!options.notmuch.empty()) {
    auto started = NotmuchSearch::start(options.notmuch, static_cast<int>(store::kSearchLimit));
    if (!started) return std::fprintf(stderr, "%s\n", started.error().c_str()), 1;
    notmuch.emplace(std::move(*started));
  }
  std::map<std::string, double> ours, theirs;
  for (const auto& search : searches) {
    double their_p95 = 0;
    ours[search.kind] = measure(app, options.runs, "search " + search.kind, "search_messages", search.args,
                                notmuch ? &*notmuch : nullptr, search.notmuch, &their_p95);
    if (their_p95 > 0) theirs[search.kind] = their_p95;
  }
  if (notmuch) {
    if (theirs.size() != searches.size()) return std::fprintf(stderr, "notmuch's search did not answer\n"), 1;
    std::printf("\nSearch p95 beside notmuch's library search (its newest %u messages, run between ours):\n",
                store::kSearchLimit);
  }
  double worst_search = 0, worst_ratio = 0;
  std::string worst_kind;
  for (const auto& search : searches) {
    const double p95 = ours[search.kind];
    if (p95 > worst_search) worst_search = p95, worst_kind = search.kind;
    if (theirs.count(search.kind)) {
      const double ratio = p95 / theirs[search.kind];
      worst_ratio = std::max(worst_ratio, ratio);
      std::printf("%-40s p95 %8.3f ms   notmuch p95 %8.3f ms   ratio %6.3f\n", ("search " + search.kind).c_str(), p95,
                  theirs[search.kind], ratio);
    }
  }
  measure(app, options.runs, "list_folders", "list_folders", "{}");
  measure(app, options.runs, "thread_messages", "thread_messages",
          R"({"id":)" + std::to_string(facts.long_thread_message) + "}");
  measure(app, options.runs, "suggest_contacts", "suggest_contacts", R"({"typed":"an"})");

  std::printf("\nload average over the last minute: %s at the start, %s at the end\n", load_at_start.c_str(),
              load_average().c_str());
  std::printf("slowest search kind: %s\n", worst_kind.c_str());
  // Without notmuch's side its ratio is not known.
  std::string ratio = "n/a";
  if (!theirs.empty()) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f", ours[worst_kind] / theirs[worst_kind]);
    ratio = text.data();
  }
  if (!theirs.empty()) std::printf("highest ratio to notmuch of any kind: %.3f\n", worst_ratio);
  std::printf("search: p95-ms %.3f notmuch-ratio %s first-page-p95-ms %.3f offset-20000-p95-ms %.3f\n", worst_search,
              ratio.c_str(), first_page, deep_page);

  runtime.stop();
  if (scratch) std::filesystem::remove_all(*scratch);
  return 0;
}

}  // namespace
}  // namespace larkpost::bench

int main(int argc, char** argv) { return larkpost::bench::run(argc, argv); }
