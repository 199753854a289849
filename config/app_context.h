#pragma once
// The application context: the program's built-in configuration, its one window, the page's
// content security policy, the window's capability and the page files compiled into the
// executable. Nothing here is read from disk at run time and the user cannot change it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::config {

// One file of the built frontend, served under the application's origin at `path`.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::span<const unsigned char> bytes;
};

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // path of the page among the assets
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  bool visible = false;  // created hidden; set-up decides whether to show it
};

// What the page in a window may reach. The page talks to the back end only through the
// program's own commands and event subscriptions, which are always open to it; nothing of start
// at login, file dialogs or the updater is reachable from the page.
struct Capability {
  std::string_view window;
  std::string_view origin;  // the only origin whose pages get the bridge
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view package_name;
  std::string_view scheme;  // the custom scheme the page files are served over
  WindowConfig main_window;
  std::string_view content_security_policy;
  Capability capability;
};

struct AppContext {
  AppConfig config;
  std::span<const Asset> assets;
  // 'sha256-…' sources of the page's script modules, allowed in every served HTML page.
  std::span<const std::string_view> script_hashes;
  std::span<const unsigned char> window_icon;  // PNG; the tray's fallback picture too
  std::span<const unsigned char> tray_icon;    // PNG, 64 × 64 with alpha
};

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost";

// Built once at start-up, on a thread of its own; the result only refers to constant data.
AppContext build_app_context();

// The policy sent with every HTML page: the base policy with the page's script modules allowed
// by their digests.
std::string page_security_policy(const AppContext& context);

// The asset at `path`, or null when the program has no such file.
const Asset* find_asset(const AppContext& context, std::string_view path);

}  // namespace larkpost::config
