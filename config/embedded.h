#pragma once
// Files compiled into the program; the definitions are generated at build time by
// embed_assets.cmake from the frontend's build output (or the fallback page) and the icons.
#include "config/app_context.h"

namespace larkpost::config {

std::span<const Asset> embedded_assets();
std::span<const std::string_view> embedded_script_hashes();
std::span<const unsigned char> embedded_window_icon();
std::span<const unsigned char> embedded_tray_icon();

}  // namespace larkpost::config
