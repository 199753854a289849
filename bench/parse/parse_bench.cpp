// Parses every message of a folder repeatedly, as the sync engine does with fetched mail, and
// prints messages per second for header blocks and for whole messages, the time to sanitise
// hostile 10 MiB HTML, and the peak memory.
//   parse_bench [folder of .eml files] [rounds]
#include "parse/headers.h"
#include "parse/message.h"
#include "parse/sanitize.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> load_messages(const std::filesystem::path& folder) {
  std::vector<std::string> messages;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    messages.push_back(bytes.str());
  }
  return messages;
}

template <class F>
double messages_per_second(const std::vector<std::string>& messages, int rounds, F&& parse) {
  auto start = std::chrono::steady_clock::now();
  size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const auto& message : messages) sink += parse(message);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (sink == 42) std::puts("");  // keeps the work from being optimised away
  return static_cast<double>(messages.size()) * rounds / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder = argc > 1 ? argv[1] : LARKPOST_BENCH_MESSAGES;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 200;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "Not a folder: %s\n", folder.c_str());
    return 1;
  }
  auto messages = load_messages(folder);
  if (messages.empty()) {
    std::fprintf(stderr, "No messages in %s\n", folder.c_str());
    return 1;
  }
  size_t total_bytes = 0;
  for (const auto& m : messages) total_bytes += m.size();
  std::printf("%zu messages, %zu bytes, %d rounds\n", messages.size(), total_bytes, rounds);

  double headers = messages_per_second(
      messages, rounds, [](const std::string& m) { return larkpost::parse::parse_header_block(m).subject.size(); });
  double bodies = messages_per_second(messages, rounds, [](const std::string& m) {
    auto body = larkpost::parse::parse_full_message(m);
    return body.plain.size() + (body.html ? body.html->size() : 0);
  });
  // Hostile HTML at ten megabytes: deep nesting and piled-up formatting elements.
  for (const std::string unit : {"<div>", "<b><i><u>x", "<table><tr><td>c"}) {
    std::string html;
    while (html.size() < size_t{10} * 1024 * 1024) html += unit;
    auto start = std::chrono::steady_clock::now();
    size_t written = larkpost::parse::sanitize_html(html).size();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sanitise 10 MiB of %s: %.2f s (%zu bytes out)\n", unit.c_str(), seconds, written);
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("header blocks: %.0f messages/s\n", headers);
  std::printf("full messages: %.0f messages/s\n", bodies);
  std::printf("peak memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
