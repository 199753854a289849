#include "updates/build_settings.h"

namespace larkpost::updates {

std::string_view built_version() { return LARKPOST_VERSION; }
std::string_view manifest_address() { return LARKPOST_UPDATE_MANIFEST_URL; }
std::string_view usage_count_address() { return LARKPOST_USAGE_COUNT_URL; }
std::string_view updater_public_key() { return LARKPOST_UPDATER_PUBLIC_KEY; }
// Weak: the Debian package's program links a definition of its own that answers "deb", so the
// package is made from the same build as everything else.
__attribute__((weak)) PlatformPackage platform_package() { return {LARKPOST_PACKAGE_KIND, "linux"}; }

}  // namespace larkpost::updates
