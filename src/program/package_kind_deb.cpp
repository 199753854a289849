// Linked only into the program of the Debian package, which apt updates.
#include "updates/build_settings.h"

namespace larkpost::updates {

PlatformPackage platform_package() { return {"deb", "linux"}; }

}  // namespace larkpost::updates
