#pragma once
#include <chrono>
#include <cstdint>

namespace larkpost::store {

// The current UTC time in Unix seconds: the base time of the user's own changes.
inline int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace larkpost::store
