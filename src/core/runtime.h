#pragma once
// The asynchronous runtime: one io_context run by a few worker threads for coroutines (command
// bodies, sync loops, the ticker), and a separate pool for work that blocks (keyring, dialogs,
// file writes, batched deletes) so it never stalls a worker.
#include <asio/awaitable.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace larkpost {

class Runtime {
 public:
  // workers == 0 picks a small number from the machine's cores.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a task that nobody awaits. A task that throws is reported on standard error and
  // never takes the program down with it.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(io_, std::forward<Awaitable>(task), [](const std::exception_ptr& e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "A background task failed: %s\n", ex.what());
      } catch (...) {
        std::fprintf(stderr, "A background task failed.\n");
      }
    });
  }

  // Runs `fn` on the blocking pool and resumes the awaiting task with its result. `fn` and the
  // result live in the awaiting task's frame, which stays put while it is suspended.
  // GCC 12 destroys the temporaries of a co_await expression twice: hand over a named function
  // object (std::move(named)), never a lambda written inside the co_await expression that owns
  // memory.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    Slot result{};
    std::exception_ptr failure;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          asio::post(blocking_, [&, handler = std::move(handler)]() mutable {
            try {
              if constexpr (std::is_void_v<R>) fn();
              else result.emplace(fn());
            } catch (...) {
              failure = std::current_exception();
            }
            auto home = asio::get_associated_executor(handler);
            asio::dispatch(home, std::move(handler));
          });
        },
        asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
  }

  // Stops the workers; pending tasks are dropped. Called once at shutdown.
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace larkpost
