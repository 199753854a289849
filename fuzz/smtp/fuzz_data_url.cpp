// Pictures pasted into a message or a signature arrive as data: URLs; the reader must take only a
// PNG, JPEG or GIF in its one canonical base64 form.
#include "net/base64.h"
#include "smtp/outgoing.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  auto picture = larkpost::smtp::split_data_url(url);
  if (picture && !url.ends_with(larkpost::net::base64_encode(picture->second))) __builtin_trap();
  return 0;
}
