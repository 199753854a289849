#pragma once
// The one open connection behind one blocking lock. Hold the lock for a statement group (or a
// synchronous command's whole body), never across a network wait, a timer, the keyring or a
// dialog, and release it before taking another lock of the application state or emitting events.
#include "db/connection.h"

#include <memory>
#include <mutex>

namespace larkpost::db {

class DbHandle {
  struct Shared {
    explicit Shared(Connection c) : conn(std::move(c)) {}
    std::mutex mutex;
    Connection conn;
  };

 public:
  class Lock {
   public:
    explicit Lock(Shared& s) : guard_(s.mutex), conn_(&s.conn) {}
    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_; }
    Connection& conn() { return *conn_; }
    void unlock() { guard_.unlock(); }

   private:
    std::unique_lock<std::mutex> guard_;
    Connection* conn_;
  };

  DbHandle() = default;
  explicit DbHandle(Connection conn) : shared_(std::make_shared<Shared>(std::move(conn))) {}

  Lock lock() const { return Lock(*shared_); }
  explicit operator bool() const { return shared_ != nullptr; }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace larkpost::db
