#include "sync/app_event_sink.h"

#include "db/settings.h"

#include <asio/post.hpp>

namespace larkpost::sync {

namespace {

// Notifications are on unless the setting reads exactly "off"; a failed read counts as on.
bool notifications_off(AppState& state) {
  auto conn = state.db.lock();
  auto value = db::read_setting(*conn, "notifications");
  return value && *value && **value == "off";
}

}  // namespace

void emit_progress(App& app, const ipc::SyncProgress& progress) {
  std::string payload;
  ipc::write_json(payload, progress);
  (void)app.desktop().emit("sync-progress", payload);
}

std::pair<std::string, std::string> new_mail_notification(const std::vector<NewMailItem>& items) {
  if (items.size() == 1) return {items.front().title, items.front().body};
  std::string body;
  for (size_t i = 0; i < items.size() && i < 3; ++i) {
    if (i > 0) body += ", ";
    body += items[i].title;
  }
  return {std::to_string(items.size()) + " new messages", std::move(body)};
}

void AppEventSink::progress(ipc::SyncProgress progress) { emit_progress(app_, progress); }

void AppEventSink::new_mail(int64_t, std::vector<NewMailItem> items) {
  if (items.empty()) return;
  if (auto state = app_.state(); state && notifications_off(*state)) return;
  auto [title, body] = new_mail_notification(items);
  // The notification service answers over D-Bus: wait for it off the runtime's workers.
  asio::post(app_.runtime().blocking_pool(), [&desktop = app_.desktop(), title = std::move(title),
                                              body = std::move(body)] { (void)desktop.notify(title, body); });
}

void AppEventSink::changed(int64_t account_id) { (void)app_.emit("mail-changed", account_id); }

}  // namespace larkpost::sync
