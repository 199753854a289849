#pragma once
// The outbox: finished messages waiting for their send time, with the commands that list and
// take them back. Rows are delivered by the background ticker (delivery.h).
#include "app/app.h"
#include "db/connection.h"
#include "ipc/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace larkpost::sending {

struct DueOutboxRow {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string raw;
  std::string mail_from;
  std::vector<std::string> recipients;
  std::string to_list;
  std::string subject;
  int64_t attempts = 0;
};

// The caller holds the database lock for these.
Result<int64_t> insert_outbox(db::Connection& conn, int64_t account_id, std::string_view raw, int64_t send_after,
                              std::string_view mail_from, const std::vector<std::string>& recipients,
                              std::string_view to_list, std::string_view subject);
Result<std::vector<DueOutboxRow>> due_outbox_rows(db::Connection& conn, int64_t now);
Result<std::vector<ipc::OutboxItem>> query_outbox(db::Connection& conn);

// Command bodies.
// False for an id no row has, and for a message whose delivery has begun.
Result<bool> cancel_send(AppState& state, int64_t id);
Result<std::vector<ipc::OutboxItem>> list_outbox(AppState& state);

}  // namespace larkpost::sending
