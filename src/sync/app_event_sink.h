#pragma once
// The program's event sink, made by each sync round from the application handle: progress becomes
// "sync-progress", changes "mail-changed", and new mail a desktop notification unless the user
// turned notifications off.
#include "app/app.h"
#include "sync/event_sink.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace larkpost::sync {

// Sends "sync-progress" with the record; a failure to send is ignored.
void emit_progress(App& app, const ipc::SyncProgress& progress);

// Title and body of the notification for `items` (at least one): one message shows its own
// title and body; more show "<n> new messages" over the first three titles.
std::pair<std::string, std::string> new_mail_notification(const std::vector<NewMailItem>& items);

class AppEventSink final : public SyncEventSink {
 public:
  explicit AppEventSink(App& app) : app_(app) {}
  void progress(ipc::SyncProgress progress) override;
  // Never called under the database lock: it reads the setting "notifications". The notification
  // service is called from the blocking pool, and a failure there is dropped.
  void new_mail(int64_t account_id, std::vector<NewMailItem> items) override;
  void changed(int64_t account_id) override;

 private:
  App& app_;
};

}  // namespace larkpost::sync
