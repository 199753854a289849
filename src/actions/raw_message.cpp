#include "actions/raw_message.h"

#include "store/pending_ops.h"

namespace larkpost::actions {

std::optional<std::string> too_large_refusal(int64_t size) {
  if (size <= 0 || static_cast<uint64_t>(size) <= kMaxRawMessageBytes) return std::nullopt;
  const int64_t megabytes = (size + 999'999) / 1'000'000;
  return "This message (" + std::to_string(megabytes) +
         " MB) is too large to download here. Open it in the mail service's web page instead.";
}

Task<std::string> fetch_message_source(App& app, StatePtr state, int64_t id, const RawFetch& fetch) {
  Result<int64_t> stored_size = [&] {
    auto db = state->db.lock();
    return store::stored_message_size(*db, id);
  }();
  if (!stored_size) co_return std::move(stored_size).take_error();
  if (auto refusal = too_large_refusal(*stored_size)) co_return error(ErrorKind::Permanent, std::move(*refusal));
  LP_CO_ASSIGN(std::string source, co_await fetch(app, state, id));
  if (auto refusal = too_large_refusal(static_cast<int64_t>(source.size())))
    co_return error(ErrorKind::Permanent, std::move(*refusal));
  co_return source;
}

}  // namespace larkpost::actions
