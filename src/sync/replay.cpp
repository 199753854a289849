#include "sync/replay.h"

#include "imap/client.h"
#include "store/clock.h"
#include "store/moves.h"
#include "sync/app_event_sink.h"
#include "sync/bodies.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>

namespace larkpost::sync {

using imap::is_connection_failure;
using imap::leaves_session_unusable;

namespace {

bool offers(const std::vector<std::string>& capabilities, std::string_view name) {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const std::string& c) {
    return std::equal(c.begin(), c.end(), name.begin(), name.end(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
  });
}

// What a text may hold inside a quoted search key: the server's own quoting is not relied on.
std::string search_text(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '"' && c != '\\' && c != '\r' && c != '\n') out += c;
  return out;
}

// SELECT <path>; false when the folder's UIDVALIDITY is no longer the one the operation was
// queued under, so its UID may name another message now.
asio::awaitable<Result<bool>> select_source(imap::Session& session, std::string_view path,
                                            const store::PendingOperation& op) {
  LP_CO_ASSIGN(imap::SelectInfo selected, co_await session.select(path));
  co_return store::matches_uid_validity(op, selected.uid_validity);
}

// The selected folder's message `uid` flagged \Deleted and removed; see expunge_uid.
asio::awaitable<Status> expunge_selected(imap::Session& session, uint32_t uid) {
  const std::string set = std::to_string(uid);
  LP_CO_TRY(co_await session.uid_store(set, imap::FlagChange::Add, "\\Deleted"));
  LP_CO_ASSIGN(std::vector<std::string> capabilities, co_await session.capability());
  if (offers(capabilities, "UIDPLUS")) co_return co_await session.uid_expunge(set);
  LP_CO_ASSIGN(std::vector<uint32_t> deleted, co_await session.uid_search("DELETED"));
  if (std::any_of(deleted.begin(), deleted.end(), [&](uint32_t other) { return other != uid; }))
    co_return error(ErrorKind::Permanent,
                    "Other messages in " + session.mailbox().path +
                        " are marked as deleted and this server can only remove them all at once, so this one "
                        "was left marked as deleted.");
  co_return co_await session.expunge();
}

// The stored Message-ID of a moved message, when it still has one.
Result<std::optional<std::string>> message_id_header(AppState& state, int64_t message_id) {
  auto db = state.db.lock();
  LP_ASSIGN(auto found, db->query_optional(
                            "SELECT message_id FROM messages WHERE id = ?1", [](const db::Row& r) { return r.text(0); },
                            message_id));
  if (!found || found->empty()) return std::optional<std::string>{};
  return found;
}

// Whether an earlier, unfinished try already copied the message into the destination: a copy
// made again would leave the user with two.
asio::awaitable<Result<bool>> already_copied(AppState& state, imap::Session& session, const store::MoveOp& move) {
  LP_CO_ASSIGN(std::optional<std::string> header, message_id_header(state, move.message_id));
  if (!header) co_return false;
  LP_CO_TRY(co_await session.select(move.dst_path));
  const std::string criteria = "HEADER Message-ID \"<" + search_text(*header) + ">\"";
  LP_CO_ASSIGN(auto found, co_await session.uid_search(criteria));
  co_return !found.empty();
}

asio::awaitable<Status> replay_move(AppState& state, imap::Session& session, const store::MoveOp& move, bool resumed,
                                    bool& stale) {
  LP_CO_ASSIGN(bool current, co_await select_source(session, move.src_path, move));
  if (!current) {
    stale = true;
    co_return Status{};
  }
  const std::string set = std::to_string(move.uid);
  auto moved = co_await session.uid_move(set, move.dst_path);
  if (moved) co_return Status{};
  Error refused = std::move(moved).take_error();
  if (leaves_session_unusable(refused)) co_return refused;
  // The server has no MOVE (or refused it): copy, then remove the original.
  bool copied = false;
  if (resumed) {
    LP_CO_ASSIGN(copied, co_await already_copied(state, session, move));
    // The look selected the destination; the copy is made from the source.
    LP_CO_TRY(co_await session.select(move.src_path));
  }
  if (!copied) LP_CO_TRY(co_await session.uid_copy(set, move.dst_path));
  co_return co_await expunge_uid(session, move.src_path, move.uid);
}

asio::awaitable<Status> replay_mark_read(imap::Session& session, const store::MarkReadOp& mark) {
  LP_CO_TRY(co_await session.select(mark.src_path));
  LP_CO_ASSIGN(std::vector<uint32_t> unseen, co_await session.uid_search("UNSEEN"));
  std::sort(unseen.begin(), unseen.end());
  for (size_t start = 0; start < unseen.size(); start += kMarkReadChunk) {
    const std::vector<uint32_t> chunk(
        unseen.begin() + static_cast<std::ptrdiff_t>(start),
        unseen.begin() + static_cast<std::ptrdiff_t>(std::min(unseen.size(), start + kMarkReadChunk)));
    const std::string set = uid_set_text(chunk);
    LP_CO_TRY(co_await session.uid_store(set, imap::FlagChange::Add, "\\Seen"));
  }
  co_return Status{};
}

// Carries out one claimed operation. `stale` is set when its folder's UIDVALIDITY changed.
asio::awaitable<Status> carry_out(App& app, AppState& state, imap::Session& session, int64_t account_id,
                                  const store::ClaimedOp& claimed, const DraftReplay& drafts, bool& stale) {
  const store::PendingOperation& op = claimed.row.op;
  if (const auto* move = std::get_if<store::MoveOp>(&op))
    co_return co_await replay_move(state, session, *move, claimed.resumed, stale);
  if (const auto* flag = std::get_if<store::FlagOp>(&op)) {
    LP_CO_ASSIGN(bool current, co_await select_source(session, flag->src_path, op));
    if (!current) {
      stale = true;
      co_return Status{};
    }
    const std::string set = std::to_string(flag->uid);
    co_return co_await session.uid_store(set, flag->on ? imap::FlagChange::Add : imap::FlagChange::Remove, flag->flag);
  }
  if (const auto* expunge = std::get_if<store::ExpungeOp>(&op)) {
    LP_CO_ASSIGN(bool current, co_await select_source(session, expunge->src_path, op));
    if (!current) {
      stale = true;
      co_return Status{};
    }
    co_return co_await expunge_selected(session, expunge->uid);
  }
  if (const auto* mark = std::get_if<store::MarkReadOp>(&op)) co_return co_await replay_mark_read(session, *mark);
  if (const auto* upload = std::get_if<store::DraftUploadOp>(&op))
    co_return co_await drafts.upload(app, account_id, session, *upload);
  if (const auto* remove = std::get_if<store::DraftDeleteOp>(&op))
    co_return co_await drafts.remove_copy(app, account_id, session, *remove);
  // A kind this program does not know: nothing to send.
  co_return Status{};
}

bool slot_missing(const store::PendingOperation& op, const DraftReplay& drafts) {
  return (std::holds_alternative<store::DraftUploadOp>(op) && !drafts.upload) ||
         (std::holds_alternative<store::DraftDeleteOp>(op) && !drafts.remove_copy);
}

void log_dropped(int64_t account_id, const store::PendingOperation& op, const std::string& why) {
  const std::string kind = store::encode_pending_op(op).kind;
  std::fprintf(stderr, "Dropped a queued %s of account %lld: %s\n", kind.c_str(), static_cast<long long>(account_id),
               why.c_str());
}

// What the user reads of a server change given up on: which account, what could not be done and
// where the store now stands, then the server's own answer.
std::string dropped_notice(db::Connection& conn, int64_t account_id, const store::PendingOperation& op,
                           const std::string& reason) {
  auto address = conn.query_optional(
      "SELECT address FROM accounts WHERE id = ?1", [](const db::Row& r) { return r.text(0); }, account_id);
  const std::string account = address && *address ? **address : "this account";
  auto folder = [&](const std::string& path) {
    auto name = conn.query_optional(
        "SELECT name FROM folders WHERE account_id = ?1 AND path = ?2", [](const db::Row& r) { return r.text(0); },
        account_id, path);
    return name && *name && !(**name).empty() ? **name : path;
  };
  std::string what;
  if (const auto* move = std::get_if<store::MoveOp>(&op))
    what = "A message of " + account + " could not be moved to " + folder(move->dst_path) + " on the server, so it is back in " +
           folder(move->src_path) + ".";
  else if (const auto* flag = std::get_if<store::FlagOp>(&op))
    what = std::string("A message of ") + account + " could not be " +
           (flag->flag == "\\Seen" ? (flag->on ? "marked read" : "marked unread") : (flag->on ? "flagged" : "unflagged")) +
           " on the server; the server's state will show again.";
  else if (const auto* expunge = std::get_if<store::ExpungeOp>(&op))
    what = "A message of " + account + " could not be deleted from " + folder(expunge->src_path) +
           " on the server, so it will come back.";
  else if (const auto* mark = std::get_if<store::MarkReadOp>(&op))
    what = folder(mark->src_path) + " of " + account + " could not be marked read on the server.";
  else if (std::holds_alternative<store::DraftUploadOp>(op))
    what = "A draft of " + account + " could not be saved in its Drafts folder on the server.";
  else
    what = "A deleted draft of " + account + " could not be removed from the server.";
  // A refusal is told in the server's own words; any other failure (an answer that could not be
  // read, a step this program refused) as the sentence it makes about the server.
  if (auto words = imap::refusal_words(reason)) return what + " The server answered: " + std::string(*words);
  return what + " " + imap::server_failure_text("The server", reason);
}

// An operation that used its last attempt: the store goes back to what the server holds, and the
// user hears of it once.
Status drop_refused(App& app, AppState& state, int64_t account_id, const store::PendingOperation& op,
                    const std::string& reason) {
  log_dropped(account_id, op,
              "the server refused it " + std::to_string(kMaxReplayAttempts) + " times, last: " + reason);
  std::string notice;
  {
    auto db = state.db.lock();
    if (const auto* move = std::get_if<store::MoveOp>(&op)) LP_TRY(store::take_back_dropped_move(*db, *move));
    notice = dropped_notice(*db, account_id, op, reason);
  }
  emit_progress(app, ipc::SyncProgress{account_id, "error", 0, 0, notice});
  (void)app.emit("mail-changed", account_id);
  return {};
}

}  // namespace

asio::awaitable<Status> store_flag(imap::Session& session, std::string_view path, uint32_t uid, std::string_view flag,
                                   bool on) {
  LP_CO_TRY(co_await session.select(path));
  const std::string set = std::to_string(uid);
  co_return co_await session.uid_store(set, on ? imap::FlagChange::Add : imap::FlagChange::Remove, flag);
}

asio::awaitable<Status> expunge_uid(imap::Session& session, std::string_view path, uint32_t uid) {
  LP_CO_TRY(co_await session.select(path));
  co_return co_await expunge_selected(session, uid);
}

asio::awaitable<Result<uint32_t>> replay_pending_ops(App& app, AppState& state, imap::Session& session,
                                                     int64_t account_id, const DraftReplay& drafts) {
  std::vector<store::PendingOp> due;
  {
    auto db = state.db.lock();
    LP_CO_ASSIGN(due, store::due_pending_ops(*db, account_id, store::unix_now()));
  }
  uint32_t done = 0;
  for (const store::PendingOp& listed : due) {
    if (slot_missing(listed.op, drafts)) continue;
    std::optional<store::ClaimedOp> claimed;
    {
      auto db = state.db.lock();
      LP_CO_ASSIGN(claimed, store::claim_pending_op(*db, listed.id));
    }
    if (!claimed) continue;  // taken back since it was listed

    bool stale = false;
    Status outcome = co_await carry_out(app, state, session, account_id, *claimed, drafts, stale);
    if (!outcome) {
      Error failure = std::move(outcome).take_error();
      // The connection is gone: what this operation got done is unknown, so it keeps its claim
      // and its attempts and runs again on the next session.
      if (is_connection_failure(failure)) co_return failure;
      // Anything else is the server's answer to this operation, busy or unreadable ones included:
      // it uses an attempt, so no answer holds the queue (and the account's new mail) for good.
      bool dropped = false;
      {
        auto db = state.db.lock();
        LP_CO_ASSIGN(dropped, store::fail_pending_op(*db, claimed->row, failure.text, kMaxReplayAttempts));
      }
      if (dropped) LP_CO_TRY(drop_refused(app, state, account_id, claimed->row.op, failure.text));
      // An answer that could not be read leaves the session mid-answer: the round goes on over a
      // new one.
      if (failure.kind == ErrorKind::Protocol) co_return failure;
      continue;
    }
    if (stale) log_dropped(account_id, claimed->row.op, "its folder was reset on the server, so its UID is void");
    auto db = state.db.lock();
    LP_CO_TRY(store::finish_pending_op(*db, claimed->row.id));
    if (const auto* move = std::get_if<store::MoveOp>(&claimed->row.op))
      LP_CO_TRY(store::forget_unplaced_message(*db, move->message_id));
    ++done;
  }
  co_return done;
}

}  // namespace larkpost::sync
