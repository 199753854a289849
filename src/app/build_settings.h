#pragma once
// What a build is configured with (the LARKPOST_*_URL, key and package cache variables of the top
// CMakeLists, compiled in): the project's outside pages, where it looks for updates and counts its
// use, the key its updates are signed with, and how it was packaged. Every value is empty unless
// the packager sets it; an empty address is never shown, linked or asked for.
#include <string_view>

namespace larkpost {

// The project's pages that the window links to.
struct OutsideLinks {
  std::string_view home;
  std::string_view code;  // the code repository
  std::string_view changelog;
  std::string_view download;
  std::string_view privacy;
  std::string_view sponsor;
};
OutsideLinks outside_links();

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

}  // namespace larkpost
