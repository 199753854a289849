// The JSON texts kept in the database's columns, read back as the program reads them: an
// account's server settings and a draft's content. The first byte picks the reader. Settings that
// were read must come out the same after being written and read again.
#include "ipc/arguments.h"
#include "ipc/server_settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace larkpost::ipc;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto settings = read_account_settings(text);
    if (!settings) return 0;
    const std::string written = account_settings_to_json(*settings);
    auto again = read_account_settings(written);
    if (!again || account_settings_to_json(*again) != written) __builtin_trap();
  } else {
    (void)read_draft_content(text);
  }
  return 0;
}
