#pragma once
// How the sync steps tell the outside world what happened: progress, new mail worth a
// notification, and that stored mail changed. The steps never reach the window themselves, so
// they run, and are tested, with any implementation.
#include "ipc/records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::sync {

// One notifiable new message: its sender's name and its subject.
struct NewMailItem {
  std::string title;
  std::string body;
  bool operator==(const NewMailItem&) const = default;
};

class SyncEventSink {
 public:
  virtual ~SyncEventSink() = default;
  virtual void progress(ipc::SyncProgress progress) = 0;
  virtual void new_mail(int64_t account_id, std::vector<NewMailItem> items) = 0;
  virtual void changed(int64_t account_id) = 0;
};

inline void report_progress(SyncEventSink& sink, int64_t account_id, std::string_view phase, uint32_t done,
                            uint32_t total, std::string_view message) {
  sink.progress(ipc::SyncProgress{account_id, std::string(phase), done, total, std::string(message)});
}

}  // namespace larkpost::sync
