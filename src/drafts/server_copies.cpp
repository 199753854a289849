/*
 * Carries queued draft work out on the IMAP server. An upload appends the current message and then
 * clears out the earlier ones; a delete clears out all of them. Both end in the same routine,
 * which searches, verifies and then expunges one UID at a time, stopping at the first failure.
 */
#include "drafts/server_copies.h"

#include "drafts/draft_copy.h"
#include "drafts/drafts.h"
#include "parse/headers.h"
#include "sync/replay.h"

#include <algorithm>
#include <vector>

namespace larkpost::drafts {
namespace {

// Serves both as the fetch request and as the key to its answer, so the two must stay the same
// text. PEEK keeps the fetch from marking messages as seen.
constexpr std::string_view kIdHeaderItem = "BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]";

}  // namespace

asio::awaitable<Status> remove_draft_copies(imap::Session& session, std::string_view path, std::string_view message_id,
                                            bool keep_newest) {
  const auto id = usable_message_id(message_id);
  if (!id) co_return error(ErrorKind::Permanent, "A draft's server copy cannot be told apart without its Message-ID.");
  LP_CO_TRY(co_await session.select(path));
  LP_CO_ASSIGN(std::string criterion, imap::quoted(*id));
  LP_CO_ASSIGN(auto found, co_await session.uid_search("HEADER Message-ID " + criterion));
  if (found.empty()) co_return Status{};
  // unique drops only neighbouring duplicates, so the UIDs are sorted first.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());

  std::vector<uint32_t> copies;
  LP_CO_TRY(co_await session.uid_fetch_each(
      imap::uid_set_text(found), "(UID " + std::string(kIdHeaderItem) + ")", [&](imap::FetchData&& f) {
        auto header = f.body(kIdHeaderItem);
        if (f.uid && header && parse::parse_header_block(*header).message_id == *id) copies.push_back(*f.uid);
        return Status{};
      }));
  // UIDs grow as messages are added: of 12, 40 and 31, the sort puts 40 last and pop_back spares
  // it.
  std::sort(copies.begin(), copies.end());
  if (keep_newest && !copies.empty()) copies.pop_back();
  if (copies.empty()) co_return Status{};

  for (uint32_t uid : copies) LP_CO_TRY(co_await sync::expunge_uid(session, path, uid));
  co_return Status{};
}

asio::awaitable<Status> upload_draft(App& app, int64_t, imap::Session& session, const store::DraftUploadOp& op) {
  auto state = app.state();
  if (!state) co_return error("Larkpost is still starting.");
  LP_CO_ASSIGN(auto copy, build_draft_copy(state->db, op.draft_id));
  if (!copy) co_return Status{};
  // Appending comes first, so a failed append leaves the earlier copy on the server.
  LP_CO_TRY(co_await session.append(copy->folder_path, "\\Draft \\Seen", copy->raw));
  co_return co_await remove_draft_copies(session, copy->folder_path, copy->message_id, true);
}

asio::awaitable<Status> remove_draft_copy(App&, int64_t, imap::Session& session, const store::DraftDeleteOp& op) {
  co_return co_await remove_draft_copies(session, op.dst_path, op.message_id_header, false);
}

sync::DraftReplay draft_replay() { return {upload_draft, remove_draft_copy}; }

}  // namespace larkpost::drafts
