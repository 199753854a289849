#pragma once
// The sync engine's outward interface: folder synchronisation and body prefetch report progress,
// new mail and changes only through a SyncEventSink, so they run and are tested without the
// window. The program's sink turns them into "sync-progress", desktop notifications and
// "mail-changed".
#include "app/app.h"
#include "ipc/records.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkpost::sync {

// One new message worth a notification: the sender's name and the subject.
struct NewMailItem {
  std::string title;
  std::string body;
};

class SyncEventSink {
 public:
  virtual ~SyncEventSink() = default;
  virtual void progress(ipc::SyncProgress progress) = 0;
  // Called with at least one item and never under the database lock; the caller may ignore the
  // failure to show the notification.
  virtual asio::awaitable<Status> new_mail(int64_t account_id, std::vector<NewMailItem> items) = 0;
  virtual void changed(int64_t account_id) = 0;
};

void report_progress(SyncEventSink& sink, int64_t account_id, std::string_view phase, uint32_t done, uint32_t total,
                     std::string_view message);

// Sends "sync-progress" with the record; a failure to send is ignored.
void emit_progress(App& app, const ipc::SyncProgress& progress);

// Title and body of the notification for `items` (at least one): one message shows its own
// title and body; more show "<n> new messages" over the first three titles.
std::pair<std::string, std::string> new_mail_notification(const std::vector<NewMailItem>& items);

// The program's sink; it holds only the application handle.
class AppEventSink final : public SyncEventSink {
 public:
  explicit AppEventSink(App& app) : app_(app) {}
  void progress(ipc::SyncProgress progress) override;
  asio::awaitable<Status> new_mail(int64_t account_id, std::vector<NewMailItem> items) override;
  void changed(int64_t account_id) override;

 private:
  App& app_;
};

}  // namespace larkpost::sync
