/*
 * Runs the worker threads on one io_context, which the work guard keeps from returning while idle;
 * `stop` joins them before the blocking pool.
 */
#include "core/runtime.h"

#include <algorithm>

namespace larkpost {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  // An unknown core count is 0 and gives 2 workers; 16 cores give 4.
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  blocking_.stop();
  blocking_.join();
}

}  // namespace larkpost
