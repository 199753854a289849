/*
 * Fills a buffer from the kernel's random source, then writes it out as hexadecimal, the high half
 * of each byte first: 0xA7 becomes "a7".
 */
#include "core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace larkpost {

Result<std::string> random_hex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  size_t filled = 0;
  while (filled < buffer.size()) {
    // A call may deliver fewer bytes than asked, so each one continues after those already filled.
    ssize_t n = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(std::string("The system's random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char b : buffer) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xf]);
  }
  return hex;
}

}  // namespace larkpost
