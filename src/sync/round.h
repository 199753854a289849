#pragma once
// A sync round: one IMAP session of the round's own, over which passes run one after another
// (queued server operations, folders and new mail, sender-check backfill, the trusted sender-check server, body
// prefetch) with a wait for news between quiet passes, until a step fails.
#include "app/app.h"
#include "core/wake_signal.h"
#include "imap/session.h"
#include "sync/event_sink.h"
#include "sync/messages.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace larkpost::sync {

// The steps of a pass that other parts of the engine provide. The program binds the real ones
// (program_round_steps); tests give their own to follow the round's order and its failures.
struct RoundSteps {
  std::function<asio::awaitable<Result<imap::SessionPtr>>(int64_t account_id)> open_session;
  // Carries out the account's queued server operations that are due; first in every pass.
  std::function<asio::awaitable<Status>(int64_t account_id, imap::Session& session)> replay_pending_ops;
  // `memory` is the round's own, from pass to pass.
  std::function<asio::awaitable<Status>(SyncEventSink& sink, int64_t account_id, imap::Session& session,
                                        FolderMemory& memory)>
      sync_folders;
  // Answers whether messages without sender-check text remain after it.
  std::function<asio::awaitable<Result<bool>>(int64_t account_id, imap::Session& session)> backfill_auth;
  // Answers whether messages in the prefetch window still lack a body after it.
  std::function<asio::awaitable<Result<bool>>(SyncEventSink& sink, int64_t account_id, int64_t cutoff,
                                              imap::Session& session)>
      prefetch_bodies;
};

// How long the loop and its rounds wait; tests shorten them.
struct SyncTimes {
  std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(1200);
  std::chrono::steady_clock::duration sleep_without_idle = std::chrono::seconds(120);
  std::chrono::steady_clock::duration retry_after_failure = std::chrono::seconds(30);
};

// Runs passes until a step fails and answers with that failure; never ends otherwise.
asio::awaitable<Error> run_sync_round(App& app, int64_t account_id, WakeSignalPtr wake, RoundSteps steps,
                                      SyncTimes times);

}  // namespace larkpost::sync
