#include "db/checkpointer.h"

#include "db/database.h"

#include <cstdio>

namespace larkpost::db {

Result<std::unique_ptr<Checkpointer>> Checkpointer::start(const std::filesystem::path& path, const std::string& key,
                                                          Connection& main) {
  LP_ASSIGN(Connection conn, Connection::open(path.string()));
  LP_ASSIGN(std::string literal, database_key_literal(key));
  LP_TRY(conn.execute_batch("PRAGMA key = " + literal + ";"));
  // The log is only ever copied here; a connection that closes last copies what is left.
  LP_TRY(conn.execute_batch("PRAGMA wal_autocheckpoint = 0"));
  LP_TRY(conn.query_row("SELECT count(*) FROM sqlite_master", [](const Row& r) { return r.int64(0); }));
  std::unique_ptr<Checkpointer> checkpointer(new Checkpointer(std::move(conn)));
  // Replaces the main connection's automatic checkpoint, which is a hook of the same kind.
  sqlite3_wal_hook(main.raw(), &Checkpointer::on_commit, checkpointer.get());
  return checkpointer;
}

Checkpointer::Checkpointer(Connection conn) : conn_(std::move(conn)), thread_([this] { run(); }) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

int Checkpointer::on_commit(void* self, sqlite3*, const char*, int frames) {
  if (frames < kFramesPerCheckpoint) return SQLITE_OK;
  auto* checkpointer = static_cast<Checkpointer*>(self);
  {
    std::lock_guard guard(checkpointer->mutex_);
    checkpointer->due_ = true;
  }
  checkpointer->wake_.notify_one();
  return SQLITE_OK;
}

void Checkpointer::truncate_log() {
  {
    std::lock_guard guard(mutex_);
    truncate_ = true;
  }
  wake_.notify_one();
}

void Checkpointer::wait_while_catching_up() {
  std::unique_lock guard(mutex_);
  caught_up_.wait(guard, [&] { return !catching_up_; });
}

void Checkpointer::run() {
  std::unique_lock guard(mutex_);
  while (true) {
    wake_.wait(guard, [&] { return due_ || truncate_ || stopping_; });
    if (stopping_) return;
    const bool truncate = truncate_;
    truncate_ = false;
    guard.unlock();
    // Passive: copies what no reader still needs and waits for nobody. A copy that reaches the
    // log's end is all it takes: the writer's next transaction then starts the log again from its
    // beginning. A busy writer commits more meanwhile, so copies go on until one catches up (the
    // writer pauses between chunks) or a few have not; the next commit asks again.
    int rc = SQLITE_OK;
    int in_log = 0, copied = 0;
    for (int pass = 0; pass < kLockFreePasses && rc == SQLITE_OK; ++pass) {
      rc = sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &in_log, &copied);
      if (in_log == copied) break;
    }
    // Grown long behind writers that never paused: they wait (see wait_while_catching_up) until
    // copies reach the log's end. Taking the lock once, empty-handed, lets the holders ahead of
    // it finish; writers that have not asked for it by then wait.
    if (FairMutex* lock = lock_.load(); rc == SQLITE_OK && lock && in_log >= kFramesStoppingWriters) {
      guard.lock();
      catching_up_ = true;
      guard.unlock();
      { std::lock_guard drained(*lock); }
      for (int pass = 0; pass < kLockFreePasses && rc == SQLITE_OK; ++pass) {
        rc = sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &in_log, &copied);
        if (in_log == copied) break;
      }
      guard.lock();
      catching_up_ = false;
      guard.unlock();
      caught_up_.notify_all();
    }
    // Holding the lock, the copy's flush to disk keeps the window waiting (over 100 ms on a busy
    // disk), so only a log cut back while writing has stopped, or one that grew longer still
    // behind a writer that never paused and never waited, is copied under it. Then the main connection is between
    // statements and reads nothing from the log: what is left to copy is what came since the
    // copies above, and then the log's file can be cut.
    if (FairMutex* lock = lock_.load(); rc == SQLITE_OK && lock && (truncate || in_log >= kFramesForcingTheLock)) {
      std::lock_guard hold(*lock);
      lock->holder_is(FairMutex::Site{__FILE__, __LINE__});
      // A reader still in the log (a statement left open) makes it busy: not a failure.
      rc = sqlite3_wal_checkpoint_v2(conn_.raw(), nullptr,
                                     truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                     nullptr);
      if (truncate && rc == SQLITE_BUSY) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) std::fprintf(stderr, "Copying the database log failed: %s\n", conn_.last_error().c_str());
    guard.lock();
    // Commits that asked for a copy while this one ran were copied with it.
    due_ = false;
  }
}

}  // namespace larkpost::db
