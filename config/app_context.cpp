/*
 * Assembles the built-in configuration and the embedded files into one AppContext, then answers
 * questions from it: which policy goes with a page and which asset lies at a path. The context
 * holds views and spans, so copying it does not copy the files.
 */
#include "config/app_context.h"

#include "config/embedded.h"

#include <algorithm>

namespace larkpost::config {

AppContext build_app_context() {
  AppContext context;
  context.config = AppConfig{
      .product_name = "Larkpost",
      .version = "0.1.12",
      .identifier = "org.larkpost.app",
      .description = "An open-source desktop mail client",
      .package_name = "larkpost",
      .scheme = "larkpost",
      .main_window = {.label = "main",
                      .page = "/index.html",
                      .title = "Larkpost",
                      .width = 1200,
                      .height = 760,
                      .min_width = 900,
                      .min_height = 600,
                      .centered = false,
                      .visible = false},
      .content_security_policy = kContentSecurityPolicy,
      .capability = {.window = "main", .origin = "larkpost://localhost"},
  };
  context.assets = embedded_assets();
  context.script_hashes = embedded_script_hashes();
  context.window_icon = embedded_window_icon();
  context.tray_icon = embedded_tray_icon();
  return context;
}

std::string page_security_policy(const AppContext& context) {
  std::string policy(context.config.content_security_policy);
  // With no digests, the base policy's default-src 'self' already governs scripts.
  if (context.script_hashes.empty()) return policy;
  // Without a script-src of its own the policy falls back to default-src; the digests widen
  // exactly that, so spell it out with them.
  policy += "; script-src 'self'";
  // Each digest follows after a space, so two of them give "script-src 'self' A B".
  for (auto hash : context.script_hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

// The path must match exactly, leading slash included: "/" does not find "/index.html". The
// pointer refers to the embedded array, not to the context.
const Asset* find_asset(const AppContext& context, std::string_view path) {
  auto it = std::find_if(context.assets.begin(), context.assets.end(),
                         [&](const Asset& a) { return a.path == path; });
  return it == context.assets.end() ? nullptr : &*it;
}

}  // namespace larkpost::config
