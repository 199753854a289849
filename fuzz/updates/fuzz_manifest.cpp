// Update manifest bodies, as the maker's server (or whoever answers in its place) may send them,
// through the reader and the decision the page is told. Besides crashes it checks that what
// reaches the page is UTF-8 and that the notes keep within their limit.
#include "core/utf8.h"
#include "updates/manifest.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace larkpost;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)updates::read_manifest(body);
  if (auto status = updates::decide_update(body, "1.4.2", "appimage")) {
    if (!is_valid_utf8(status->version) || !is_valid_utf8(status->notes)) __builtin_trap();
    if (g_utf8_strlen(status->notes.data(), static_cast<gssize>(status->notes.size())) >
        static_cast<glong>(updates::kNotesLimit))
      __builtin_trap();
    if (!updates::parse_version(status->version)) __builtin_trap();
  }
  (void)updates::parse_version(body);
  return 0;
}
