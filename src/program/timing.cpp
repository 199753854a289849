/*
 * Keeps the first recorded steady-clock instant: the once flag makes later calls do nothing, and
 * before the first call start_instant gives nullopt.
 */
#include "program/timing.h"

#include <mutex>

namespace larkpost {
namespace {
std::once_flag recorded;
std::optional<std::chrono::steady_clock::time_point> instant;
}  // namespace

void record_start_instant() {
  std::call_once(recorded, [] { instant = std::chrono::steady_clock::now(); });
}

std::optional<std::chrono::steady_clock::time_point> start_instant() { return instant; }

}  // namespace larkpost
