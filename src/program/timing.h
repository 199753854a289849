#pragma once
#include <chrono>
#include <optional>

namespace larkpost {

// The instant the process began starting, written once before the application is built.
void record_start_instant();
std::optional<std::chrono::steady_clock::time_point> start_instant();

}  // namespace larkpost
