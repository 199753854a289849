#pragma once
// Copies the write-ahead log into the database file on a thread and a connection of its own.
// SQLite's automatic checkpoint runs inside the commit that fills the log, so whoever committed,
// holding the database lock the page waits on, also waited for the copy and its flush to disk:
// tens of milliseconds per checkpoint on a large mailbox. A checkpoint on another connection runs
// beside the main connection's reads and writes instead. The log starts again from its beginning
// only after a checkpoint that copied all of it, which one beside a busy writer does in the
// writer's pauses; only a log that grew long behind a writer that never paused is copied holding
// the lock, so that it cannot grow without end.
#include "db/connection.h"
#include "db/fair_mutex.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace larkpost::db {

class Checkpointer {
 public:
  // Log frames (about 16 MB) after which a copy is due: four times SQLite's own threshold, so
  // the copy's short step under the lock comes a quarter as often.
  static constexpr int kFramesPerCheckpoint = 4000;
  // Copies made beside the lock's holders each time a copy is due; the log's length at which
  // writers that wait between chunks wait until a copy catches up (see wait_while_catching_up),
  // and the longer one at which a copy under the lock copies whatever is left.
  static constexpr int kLockFreePasses = 8;
  static constexpr int kFramesStoppingWriters = 3 * kFramesPerCheckpoint / 2;
  static constexpr int kFramesForcingTheLock = 2 * kFramesPerCheckpoint;

  // Opens the second connection and takes over `main`'s checkpoints. `main` must stay open for
  // as long as the answer lives, and be closed first.
  static Result<std::unique_ptr<Checkpointer>> start(const std::filesystem::path& path, const std::string& key,
                                                     Connection& main);
  ~Checkpointer();
  // The lock the main connection's users hold; until it is known only lock-free copies are made.
  void guard_with(FairMutex& lock) { lock_ = &lock; }
  // Copies the whole log and cuts its file back to nothing, soon, on the checkpointer's thread: a
  // log keeps the size it once reached, tens of megabytes after a first sync, until it is cut.
  // For when writing has stopped for a while; with the lock unknown, or a reader in the log,
  // it is left for the next time.
  void truncate_log();
  // For a writer that commits chunk after chunk, between its chunks: waits while a log that grew
  // long behind such writers is copied. With them waiting, a copy beside the lock reaches the
  // log's end and the log starts again, where copying under the lock held up the window too.
  void wait_while_catching_up();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

 private:
  explicit Checkpointer(Connection conn);
  void run();
  static int on_commit(void* self, sqlite3* db, const char* schema, int frames);

  Connection conn_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool truncate_ = false;
  bool stopping_ = false;
  bool catching_up_ = false;  // writers wait in wait_while_catching_up
  std::condition_variable caught_up_;
  std::atomic<FairMutex*> lock_ = nullptr;
  std::thread thread_;
};

}  // namespace larkpost::db
