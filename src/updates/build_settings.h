#pragma once
// What a build is configured with (CMake cache variables, compiled in): where it looks for
// updates and counts its use, the key its updates are signed with, and how it was packaged. An
// empty address means the feature never makes a request.
#include <string_view>

namespace larkpost::updates {

std::string_view built_version();
std::string_view manifest_address();
std::string_view usage_count_address();
// The minisign public key file, base64-encoded.
std::string_view updater_public_key();

struct PlatformPackage {
  std::string_view kind;    // "deb", "appimage", or "" for a build from source
  std::string_view system;  // "linux"
};
PlatformPackage platform_package();

}  // namespace larkpost::updates
