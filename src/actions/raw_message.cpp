#include "actions/raw_message.h"

namespace larkpost::actions {

Task<std::string> fetch_message_source(App& app, StatePtr state, int64_t id, const RawFetch& fetch) {
  std::optional<int64_t> stored_size;
  {
    auto db = state->db.lock();
    auto size = db->query_optional(
        "SELECT size FROM messages WHERE id = ?1", [](const db::Row& r) { return r.int64(0); }, id);
    if (!size) co_return std::move(size).take_error();
    stored_size = *size;
  }
  if (stored_size && *stored_size > 0 && static_cast<uint64_t>(*stored_size) > kMaxRawMessageBytes) {
    co_return error(ErrorKind::Permanent, std::string(kTooLargeText));
  }
  LP_CO_ASSIGN(std::string source, co_await fetch(app, state, id));
  if (source.size() > kMaxRawMessageBytes) co_return error(ErrorKind::Permanent, std::string(kTooLargeText));
  co_return source;
}

}  // namespace larkpost::actions
