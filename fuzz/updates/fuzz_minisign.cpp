// Public keys and signatures, as an update's download hands them over, checked against a fixed
// file: the input is the key's text, a NUL byte, then the signature's text.
#include "updates/minisign.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// The seed corpus holds a key and a signature made for exactly these bytes, so that inputs near
// them reach the signature checks themselves.
constexpr std::string_view kSignedBytes = "Larkpost update fuzz file\n";

const std::filesystem::path& signed_file() {
  static const std::filesystem::path path = [] {
    auto file = std::filesystem::temp_directory_path() / ("larkpost-fuzz-minisign-" + std::to_string(getpid()));
    std::ofstream(file, std::ios::binary) << kSignedBytes;
    return file;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  std::string_view key = input.substr(0, split);
  std::string_view signature = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  (void)larkpost::updates::verify_minisign(signed_file(), key, signature);
  return 0;
}
