// Interim command dispatcher for the desktop program until the real dispatcher is merged: it
// answers the two commands the fallback page calls (app_info without the desktop font, and
// mark_ready) and refuses every other one, so the window, bridge and start-up can be exercised.
#include "lib/dispatch.h"

#include "lib/entry.h"
#include "lib/timing.h"
#include "platform/paths.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace larkpost {

void dispatch_command(App& app, std::string_view name, std::string_view, CommandReply reply) {
  if (name == "mark_ready") {
    static std::atomic<bool> reported{false};
    const char* timing = std::getenv("LARKPOST_TIMING");
    if (timing && !reported.exchange(true)) {
      const auto since = std::chrono::steady_clock::now() - start_instant().value_or(std::chrono::steady_clock::now());
      std::fprintf(stderr, "larkpost-ready-ms %lld\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
      if (std::string(timing) == "exit") app.desktop().quit();
    }
    reply(true, "null");
    return;
  }
  if (name == "app_info") {
    auto state = app.state();
    if (!state) return reply(false, "state not managed");
    nlohmann::ordered_json info;
    auto conn = state->db.lock();
    auto schema = conn->query_row("PRAGMA user_version", [](const db::Row& r) { return r.int64(0); });
    if (!schema) return reply(false, schema.error());
    auto cipher = conn->query_optional("PRAGMA cipher_version", [](const db::Row& r) { return r.text(0); });
    auto data_dir = platform::data_dir();
    info["version"] = kVersion;
    info["schemaVersion"] = *schema;
    info["dataDir"] = data_dir ? data_dir->string() : "";
    info["cipher"] = cipher && *cipher ? **cipher : "";
    info["systemFont"] = "";
    info["systemFontLight"] = false;
    return reply(true, info.dump());
  }
  reply(false, "Command " + std::string(name) + " not found");
}

}  // namespace larkpost
