// Linked only into the program of the Debian package, which apt updates.
#include "app/build_settings.h"

namespace larkpost {

PlatformPackage platform_package() { return {"deb", "linux"}; }

}  // namespace larkpost
