/*
 * Fills in the safety texts of stored messages from their headers on the server, and picks the
 * account's sender-check server again. A backfill asks the store for messages without these texts,
 * groups them by folder and fetches the headers in chunks over the caller's session. The database
 * is locked for the reads and for each chunk's writes, not while the server is awaited.
 * refresh_auth_server works on the database alone.
 */
#include "sync/sender_checks.h"

#include "accounts/accounts.h"
#include "parse/safety_headers.h"
#include "store/auth_server.h"
#include "store/mail_sync.h"
#include "sync/bodies.h"
#include "sync/messages.h"

#include <map>

namespace larkpost::sync {

asio::awaitable<Result<bool>> backfill_sender_checks(AppState& state, imap::Session& session, int64_t account_id,
                                                     uint32_t limit) {
  auto missing = [&](uint32_t count) {
    auto db = state.db.lock();
    return store::messages_missing_auth(*db, account_id, count);
  };
  LP_CO_ASSIGN(auto rows, missing(limit));
  // Grouped by path so that each folder is selected once, however its messages are spread over the
  // rows.
  std::map<std::string, std::vector<store::PlacedMessage>> by_folder;
  for (auto& row : rows) by_folder[row.path].push_back(std::move(row));
  for (const auto& [path, placed] : by_folder) {
    LP_CO_TRY(co_await session.select(path));
    for (size_t start = 0; start < placed.size(); start += kHeaderChunk) {
      const size_t end = std::min(placed.size(), start + kHeaderChunk);
      std::vector<uint32_t> uids;
      for (size_t i = start; i < end; ++i) uids.push_back(placed[i].uid);
      std::map<uint32_t, parse::SafetyTexts> found;
      LP_CO_TRY(
          co_await session.uid_fetch_each(uid_set_text(uids), "(UID BODY.PEEK[HEADER])", [&](imap::FetchData&& f) {
            if (auto header = f.body("BODY[HEADER]")) found[*f.uid] = parse::parse_safety_headers(*header);
            return Status{};
          }));
      auto db = state.db.lock();
      const parse::SafetyTexts nothing;
      // Goes over the requested messages rather than the replies, so one the server left out gets
      // empty texts written.
      for (size_t i = start; i < end; ++i) {
        auto it = found.find(placed[i].uid);
        const parse::SafetyTexts& texts = it == found.end() ? nothing : it->second;
        LP_CO_TRY(store::set_message_safety(*db, placed[i].message_id, texts.auth, texts.unsubscribe));
      }
    }
  }
  // One row is enough to answer whether work remains.
  LP_CO_ASSIGN(auto left, missing(1));
  co_return !left.empty();
}

Result<bool> refresh_auth_server(AppState& state, int64_t account_id) {
  auto db = state.db.lock();
  LP_ASSIGN(auto account, accounts::load_account_settings(*db, account_id));
  return store::update_auth_server(*db, account_id, accounts::uses_google_oauth(account.settings));
}

}  // namespace larkpost::sync
