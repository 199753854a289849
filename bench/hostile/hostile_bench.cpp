// Each shape of mail built to amplify a reader's work, at about 1.5 MB, parsed as the sync and the
// first opening parse it (header block, sender-check texts, whole message), beside a benign HTML
// newsletter of the same size in the same run. Every shape runs in a child process of its own, so
// its peak memory is its own; the time is the fastest of a few runs.
//   hostile_bench [bytes per message, default 1,500,000] [runs, default 3]
#include "parse/headers.h"
#include "parse/message.h"
#include "parse/safety_headers.h"
#include "in_child.h"
#include "support/hostile_mail.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// What the sync and the first opening pay for one message.
size_t parse_as_synced(const std::string& message) {
  const size_t end = message.find("\r\n\r\n");
  const std::string_view header =
      std::string_view(message).substr(0, end == std::string::npos ? message.size() : end + 4);
  size_t sink = larkpost::parse::parse_header_block(header).subject.size();
  sink += larkpost::parse::parse_safety_headers(header).auth.size();
  auto body = larkpost::parse::parse_full_message(message);
  return sink + body.plain.size() + (body.html ? body.html->size() : 0) + body.attachments.size();
}

struct Figures {
  double seconds = -1;
  double peak_mb = 0;
};

// Runs one shape in a child: the fastest of `runs` parses, and the child's peak resident memory.
Figures measure(size_t bytes, size_t index, int runs) {
  auto measured = larkpost::bench::in_child([&] {
    auto mails = larkpost::testing::hostile_mails(bytes);
    const std::string message = std::move(mails[index].bytes);
    mails.clear();
    double best = 1e9;
    size_t sink = 0;
    for (int r = 0; r < runs; ++r) {
      auto start = std::chrono::steady_clock::now();
      sink += parse_as_synced(message);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (sink == 42) std::puts("");  // keeps the work from being optimised away
    return best;
  });
  return {measured.ok ? measured.figures : -1, measured.peak_mb};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t bytes = argc > 1 ? std::stoul(argv[1]) : 1'500'000;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
  const auto mails = larkpost::testing::hostile_mails(bytes);
  const size_t benign_index = mails.size() - 1;
  const Figures benign = measure(bytes, benign_index, runs);
  std::printf("%-26s %9zu bytes %8.1f ms  peak %6.1f MB\n", "benign", mails[benign_index].bytes.size(),
              benign.seconds * 1000, benign.peak_mb);
  double worst_ratio = 0, worst_peak = benign.peak_mb;
  for (size_t i = 0; i < benign_index; ++i) {
    const Figures figures = measure(bytes, i, runs);
    if (figures.seconds < 0) {
      std::printf("%-26s failed (the child ended without a figure)\n", mails[i].name.c_str());
      continue;
    }
    const double ratio = figures.seconds / benign.seconds;
    worst_ratio = std::max(worst_ratio, ratio);
    worst_peak = std::max(worst_peak, figures.peak_mb);
    std::printf("%-26s %9zu bytes %8.1f ms  peak %6.1f MB  ratio %5.2f\n", mails[i].name.c_str(),
                mails[i].bytes.size(), figures.seconds * 1000, figures.peak_mb, ratio);
  }
  std::printf("hostile: worst-ratio %.2f worst-peak-mb %.0f\n", worst_ratio, worst_peak);
  return 0;
}
