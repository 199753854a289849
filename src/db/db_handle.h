#pragma once
// The one open connection behind one blocking lock, served in the order it is asked for (a
// second connection, the checkpointer's, only copies the log into the database file). Hold the
// lock for a statement group (or a synchronous command's whole body), never across a network wait,
// a timer, the keyring or a dialog, and release it before taking another lock of the application
// state or emitting events.
#include "db/checkpointer.h"
#include "db/connection.h"

#include <memory>
#include <mutex>

namespace larkpost::db {

class DbHandle {
  struct Shared {
    Shared(Connection c, std::unique_ptr<Checkpointer> k) : checkpointer(std::move(k)), conn(std::move(c)) {
      if (checkpointer) checkpointer->guard_with(mutex);
    }
    // In this order, so the connection whose commits call the checkpointer closes first and the
    // checkpointer stops before the lock it takes goes away.
    FairMutex mutex;
    std::unique_ptr<Checkpointer> checkpointer;
    Connection conn;
  };

 public:
  class Lock {
   public:
    Lock(Shared& s, FairMutex::Site where) : guard_(s.mutex), conn_(&s.conn) { s.mutex.holder_is(where); }
    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_; }
    Connection& conn() { return *conn_; }
    void unlock() { guard_.unlock(); }

   private:
    std::unique_lock<FairMutex> guard_;
    Connection* conn_;
  };

  DbHandle() = default;
  // With a checkpointer (see Checkpointer::start), the log is copied beside the lock's holders.
  explicit DbHandle(Connection conn, std::unique_ptr<Checkpointer> checkpointer = nullptr)
      : shared_(std::make_shared<Shared>(std::move(conn), std::move(checkpointer))) {}

  // The caller's file and line come with it, for the longest hold's record. (Plain builtins: GCC 12
  // miscompiles a std::source_location default argument in some coroutines.)
  Lock lock(const char* file = __builtin_FILE(), int line = __builtin_LINE()) const {
    return Lock(*shared_, FairMutex::Site{file, line});
  }
  // Cuts the write-ahead log's file back once writing has paused (see Checkpointer::truncate_log);
  // does nothing without a checkpointer.
  void truncate_log() const {
    if (shared_ && shared_->checkpointer) shared_->checkpointer->truncate_log();
  }
  // For a writer that commits chunk after chunk, between its chunks (see
  // Checkpointer::wait_while_catching_up); does nothing without a checkpointer.
  void wait_while_log_catches_up() const {
    if (shared_ && shared_->checkpointer) shared_->checkpointer->wait_while_catching_up();
  }
  // The longest anyone held the lock since the last call, and where it was taken (a benchmark's figure).
  FairMutex::Hold take_longest_hold() const { return shared_->mutex.take_longest_hold(); }
  explicit operator bool() const { return shared_ != nullptr; }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace larkpost::db
