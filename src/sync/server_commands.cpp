/*
 * Applies mark changes and server searches over IMAP sessions that are borrowed and given back. A
 * mark change is written to the database and announced first, then each server flag is either
 * stored over a session or queued. A search turns the query into one key, walks the chosen
 * accounts folder by folder, and fetches bodies for found messages that the database knows but
 * holds no body for. Database locks sit in short blocks that end before the next server call,
 * where the coroutine may be suspended for long. A session on which work failed is dropped, not
 * given back.
 */
#include "sync/server_commands.h"

#include "accounts/accounts.h"
#include "app/sync_workers.h"
#include "store/pending_ops.h"
#include "store/search.h"
#include "sync/bodies.h"
#include "sync/replay.h"
#include "sync/sessions.h"

#include <algorithm>

namespace larkpost::sync {

namespace {

struct FlagChange {
  const char* flag;
  bool on;
};

// Leaves out a mark that was not given. The server keeps the opposite of unread: unread = true
// without flagged gives one change, \Seen off.
std::vector<FlagChange> server_flag_changes(std::optional<bool> unread, std::optional<bool> flagged) {
  std::vector<FlagChange> changes;
  if (unread) changes.push_back({"\\Seen", !*unread});
  if (flagged) changes.push_back({"\\Flagged", *flagged});
  return changes;
}

struct Folder {
  int64_t id = 0;
  std::string path;
};

Result<std::vector<Folder>> account_folders(db::Connection& conn, int64_t account_id) {
  return conn.query_all(
      "SELECT id, path FROM folders WHERE account_id = ?1",
      [](const db::Row& r) {
        return Folder{r.int64(0), r.text(1)};
      },
      account_id);
}

// The found messages stored in the folder under those UIDs that have no body yet, in UID order.
Result<std::vector<store::BodyRequest>> bodyless_messages_at(db::Connection& conn, int64_t folder_id,
                                                             const std::vector<uint32_t>& uids) {
  std::vector<store::BodyRequest> requests;
  // Each UID is looked up by itself; one that is not stored in this folder, or whose message has a
  // body, adds nothing. The order of uids is kept.
  for (uint32_t uid : uids) {
    LP_ASSIGN(auto message_id, conn.query_optional(
                                   "SELECT mf.message_id FROM message_folders mf WHERE mf.folder_id = ?1 AND mf.uid = "
                                   "?2 AND NOT EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = mf.message_id)",
                                   [](const db::Row& r) { return r.int64(0); }, folder_id, int64_t{uid}));
    if (message_id) requests.push_back({*message_id, uid});
  }
  return requests;
}

// The cast matters where char is signed: 0xC3, the first byte of a UTF-8 é, would be -61 there and
// pass for ASCII.
bool has_non_ascii(const std::vector<std::string>& terms) {
  return std::any_of(terms.begin(), terms.end(), [](const std::string& term) {
    return std::any_of(term.begin(), term.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  });
}

enum class FolderOutcome { Searched, Skipped };

// One folder's search and the fetch of up to the first 200 bodyless messages found; `stored`
// counts every body stored, also when a later step fails.
asio::awaitable<Result<FolderOutcome>> search_folder(AppState& state, imap::Session& session, const Folder& folder,
                                                     const std::string& key, uint32_t& stored) {
  auto selected = co_await session.select(folder.path);
  if (!selected) {
    Error failure = std::move(selected).take_error();
    // Only the server's refusal to open this folder passes it over; a dead connection never
    // reads as "nothing found".
    if (imap::leaves_session_unusable(failure)) co_return failure;
    co_return FolderOutcome::Skipped;
  }
  LP_CO_ASSIGN(std::vector<uint32_t> found, co_await session.uid_search(key));
  // Sorted and without duplicates, so no UID is requested twice and the limit below takes the
  // lowest ones.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  Result<std::vector<store::BodyRequest>> requests = [&] {
    auto db = state.db.lock();
    return bodyless_messages_at(*db, folder.id, found);
  }();
  if (!requests) co_return std::move(requests).take_error();
  // At most 20 * 10 = 200 messages; 45 requests go out as chunks of 20, 20 and 5. Repeating the
  // search moves on to the rest, since messages stored now have a body by then.
  const size_t limit = std::min(requests->size(), kSearchFetchChunk * kSearchFetchChunksPerFolder);
  for (size_t start = 0; start < limit; start += kSearchFetchChunk) {
    const auto first = requests->begin() + static_cast<std::ptrdiff_t>(start);
    const std::vector<store::BodyRequest> chunk(
        first, first + static_cast<std::ptrdiff_t>(std::min(kSearchFetchChunk, limit - start)));
    LP_CO_TRY(co_await fetch_bodies(state, session, folder.path, chunk));
    stored += static_cast<uint32_t>(chunk.size());
  }
  co_return FolderOutcome::Searched;
}

// Every folder of the account searched, on its pooled session or a fresh one.
asio::awaitable<Status> search_account(AppState& state, int64_t account, const std::string& key, uint32_t& stored,
                                       const imap::CredentialsProvider& credentials, const net::TlsTrust& trust) {
  LP_CO_ASSIGN(imap::SessionPtr session, co_await borrow_session(state, account, credentials, trust));
  Result<std::vector<Folder>> folders = [&] {
    auto db = state.db.lock();
    return account_folders(*db, account);
  }();
  if (!folders) co_return std::move(folders).take_error();
  bool retried = false;
  // The index moves on only after a folder was searched or skipped, so continue repeats the same
  // folder. The one retry covers the whole account: a second lost session, in whichever folder,
  // ends the search.
  for (size_t i = 0; i < folders->size();) {
    auto searched = co_await search_folder(state, *session, (*folders)[i], key, stored);
    if (!searched) {
      Error failure = std::move(searched).take_error();
      // A pooled session the server has since closed: once, the folder is searched again on a
      // fresh session; the session that failed is dropped either way.
      if (retried || !imap::leaves_session_unusable(failure)) co_return failure;
      retried = true;
      session.reset();
      LP_CO_ASSIGN(session, co_await imap::open_session(account, credentials, trust));
      continue;
    }
    ++i;
  }
  // Reached only when every folder went through; the error returns above drop the session instead.
  co_await return_session(state, account, std::move(session));
  co_return Status{};
}

}  // namespace

Task<void> set_flags(App& app, StatePtr state, int64_t id, std::optional<bool> unread, std::optional<bool> flagged,
                     std::optional<bool> pinned, const imap::CredentialsProvider& credentials, net::TlsTrust trust) {
  std::optional<store::MessageLocation> location;
  {
    auto db = state->db.lock();
    // coalesce keeps the stored value of a mark that was not given and so is bound as NULL.
    LP_CO_TRY(
        db->execute("UPDATE messages SET unread = coalesce(?2, unread), flagged = coalesce(?3, flagged), pinned = "
                    "coalesce(?4, pinned) WHERE id = ?1",
                    id, unread, flagged, pinned));
    LP_CO_ASSIGN(location, store::message_location(*db, id));
  }
  (void)app.emit("mail-changed", location ? location->account_id : 0);
  const std::vector<FlagChange> changes = server_flag_changes(unread, flagged);
  if (!location || changes.empty()) co_return Status{};

  // Without a session, or once the server failed one change, the rest wait for the next round.
  imap::SessionPtr session;
  // A failed borrow is no error here: session stays null and the loop queues every change.
  if (auto taken = co_await borrow_session(*state, location->account_id, credentials, std::move(trust)))
    session = std::move(*taken);
  for (const FlagChange& change : changes) {
    if (session) {
      // A stored flag skips the queue. A failure drops the session, so the change at hand and
      // those after it are queued.
      if (co_await store_flag(*session, location->path, location->uid, change.flag, change.on)) continue;
      session.reset();
    }
    const store::FlagOp queued{location->path, location->uid, change.flag, change.on};
    auto db = state->db.lock();
    LP_CO_TRY(store::queue_pending_op(*db, location->account_id, queued, 0));
  }
  if (session) co_await return_session(*state, location->account_id, std::move(session));
  co_return Status{};
}

// Each term goes inside a quoted string, where a double quote would end it and a backslash starts
// an escape. The term a"b\c becomes TEXT "abc".
std::vector<std::string> quote_search_term(const std::vector<std::string>& terms) {
  std::vector<std::string> pieces;
  for (const std::string& term : terms) {
    std::string kept;
    for (char c : term)
      if (c != '\\' && c != '"') kept += c;
    pieces.push_back("TEXT \"" + kept + "\"");
  }
  return pieces;
}

Task<uint32_t> search_server(App& app, StatePtr state, std::string query, std::optional<int64_t> account_id,
                             const imap::CredentialsProvider& credentials, net::TlsTrust trust) {
  const store::ParsedSearchQuery parsed = store::parse_search_query(query);
  if (parsed.terms.empty()) co_return 0u;
  if (has_non_ascii(parsed.terms)) co_return error(ErrorKind::Permanent, std::string(kSearchNotAscii));
  // IMAP joins search keys by AND: the terms invoice and march give TEXT "invoice" TEXT "march",
  // which asks for messages with both.
  std::string key;
  for (const std::string& piece : quote_search_term(parsed.terms)) key += (key.empty() ? "" : " ") + piece;

  std::vector<int64_t> accounts;
  {
    // An account_id that matches no account leaves the list empty, and the search answers 0.
    auto db = state->db.lock();
    LP_CO_ASSIGN(auto all, accounts::query_accounts(*db));
    for (const auto& account : all)
      if (!account_id || account.id == *account_id) accounts.push_back(account.id);
  }

  uint32_t stored = 0;
  for (int64_t account : accounts) {
    auto searched = co_await search_account(*state, account, key, stored, credentials, trust);
    // One account's failure ends the whole search: the accounts after it are not searched, and the
    // count so far is not returned.
    if (!searched) {
      Error failure = std::move(searched).take_error();
      failure.text = account_failure_text(app, account, failure.text);
      co_return failure;
    }
    (void)app.emit("mail-changed", account);
  }
  co_return stored;
}

void register_commands(CommandRegistry& registry, net::TlsTrust trust) {
  registry.add<"set_flags">([trust](App& app, StatePtr state, int64_t id, std::optional<bool> unread,
                                    std::optional<bool> flagged, std::optional<bool> pinned) -> Task<void> {
    // A local of this coroutine, since set_flags takes it by reference and needs it across its
    // suspensions.
    const imap::CredentialsProvider credentials = account_credentials(app);
    co_return co_await set_flags(app, std::move(state), id, unread, flagged, pinned, credentials, trust);
  });
  registry.add<"search_server">(
      [trust](App& app, StatePtr state, std::string query, std::optional<int64_t> account_id) -> Task<uint32_t> {
        const imap::CredentialsProvider credentials = account_credentials(app);
        co_return co_await search_server(app, std::move(state), std::move(query), account_id, credentials, trust);
      });
}

}  // namespace larkpost::sync
