// Times the reading commands through the dispatcher on a generated mailbox in an encrypted
// database, and prints the plan of the folder page query. Prints figures; never fails a run.
//
//   store_bench [--messages N] [--seed S] [--runs R] [--db PATH]
//
// With --db, an existing database there is reused and a missing one is generated and kept.
#include "bench/store/mailbox_generator.h"
#include "db/database.h"
#include "db/settings.h"
#include "program/all_commands.h"
#include "app/dispatch.h"
#include "platform/keyring.h"
#include "store/summaries.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace larkpost::bench {
namespace {

class QuietDesktop : public Desktop {
 public:
  void set_start_at_login(bool) override {}
  Status build_tray(App&) override { return {}; }
  void show_main_window() override {}
  Status emit(std::string_view, const std::string&) override { return {}; }
  void quit() override {}
};

const std::string kKey(64, 'b');
constexpr const char* kFactsSetting = "bench_mailbox";

struct Options {
  MailboxShape shape;
  int runs = 200;
  std::filesystem::path db;
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--messages") o.shape.messages = std::stoll(value);
    else if (flag == "--seed") o.shape.seed = std::stoull(value);
    else if (flag == "--runs") o.runs = std::stoi(value);
    else if (flag == "--db") o.db = value;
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

void measure(App& app, int runs, const std::string& label, const std::string& name, const std::string& args) {
  size_t rows = 0;
  for (int i = 0; i < 3; ++i) timed_call(app, name, args, &rows);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(timed_call(app, name, args, nullptr));
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))]; };
  std::printf("%-34s p50 %8.3f ms   p95 %8.3f ms   rows %zu\n", label.c_str(), at(0.50), at(0.95), rows);
}

void print_plan(db::Connection& conn, const std::string& label, const std::string& sql) {
  std::printf("\nEXPLAIN QUERY PLAN, %s:\n", label.c_str());
  auto plan = conn.query_all("EXPLAIN QUERY PLAN " + sql, [](const db::Row& r) { return r.text(3); });
  if (!plan) return (void)std::printf("  %s\n", plan.error().c_str());
  for (const auto& line : *plan) std::printf("  %s\n", line.c_str());
}

std::string search_args(const std::string& query) {
  return R"({"query":)" + nlohmann::json(query).dump() + R"(,"filters":{"date":"any"}})";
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

  print_plan(*conn, "folder page", store::message_page_statement(facts.inbox_folder));

  Runtime runtime(1);
  platform::MemoryKeyring keyring;
  QuietDesktop desktop;
  App app(runtime, keyring, desktop);
  register_all_commands(app.commands());
  app.set_state(std::make_shared<AppState>(db::DbHandle(std::move(*conn)), runtime.executor()));

  const std::string inbox = std::to_string(facts.inbox_folder);
  std::printf("\n%d runs each, through the dispatcher:\n", options.runs);
  measure(app, options.runs, "list_messages first page", "list_messages",
          R"({"folderId":)" + inbox + R"(,"focused":null,"limit":100,"offset":0,"only":null})");
  measure(app, options.runs, "list_messages page at 20000", "list_messages",
          R"({"folderId":)" + inbox + R"(,"focused":null,"limit":100,"offset":20000,"only":null})");
  measure(app, options.runs, "list_messages focused first page", "list_messages",
          R"({"folderId":)" + inbox + R"(,"focused":true,"limit":100,"offset":0,"only":null})");
  measure(app, options.runs, "list_messages every inbox", "list_messages",
          R"({"folderId":-1,"focused":null,"limit":100,"offset":0,"only":null})");
  measure(app, options.runs, "list_pinned", "list_pinned", R"({"folderId":)" + inbox + "}");
  measure(app, options.runs, "search common: " + facts.common_word, "search_messages", search_args(facts.common_word));
  measure(app, options.runs, "search rare: " + facts.rare_word, "search_messages", search_args(facts.rare_word));
  measure(app, options.runs, "search phrase", "search_messages", search_args("\"" + facts.phrase + "\""));
  measure(app, options.runs, "search " + facts.sender_word, "search_messages", search_args(facts.sender_word));
  measure(app, options.runs, "list_folders", "list_folders", "{}");
  measure(app, options.runs, "thread_messages", "thread_messages",
          R"({"id":)" + std::to_string(facts.long_thread_message) + "}");
  measure(app, options.runs, "suggest_contacts", "suggest_contacts", R"({"typed":"an"})");

  runtime.stop();
  if (scratch) std::filesystem::remove_all(*scratch);
  return 0;
}

}  // namespace
}  // namespace larkpost::bench

int main(int argc, char** argv) {
  return larkpost::bench::run(argc, argv);
}
