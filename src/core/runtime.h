#pragma once
// The asynchronous runtime: one io_context run by a few worker threads for coroutines (command
// bodies, sync loops, the ticker), and a separate pool for work that blocks (keyring, dialogs,
// file writes, batched deletes) so it never stalls a worker.
#include "core/result.h"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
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

namespace runtime_detail {

template <class R>
struct BlockingResultOf {
  using type = Result<R>;
};
template <class R>
struct BlockingResultOf<Result<R>> {
  using type = Result<R>;
};
template <>
struct BlockingResultOf<void> {
  using type = Status;
};
}  // namespace runtime_detail

// What run_blocking gives for a function object F.
template <class F>
using BlockingResult = typename runtime_detail::BlockingResultOf<std::invoke_result_t<F&>>::type;

namespace runtime_detail {

template <class F>
BlockingResult<F> invoke_blocking(F& fn) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      fn();
      return Status{};
    } else {
      return fn();
    }
  } catch (const std::exception& e) {
    return error(e.what());
  } catch (...) {
    return error("The blocking task failed.");
  }
}

}  // namespace runtime_detail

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

  // Starts a task that nobody awaits, on a strand of its own: the task's steps, and the halves
  // of every race it runs, never run on two threads at once. A task that throws is reported on
  // standard error and never takes the program down with it. A task may outlive the call that
  // started it, so it takes its parameters by value (or shared_ptr); the App handle, which
  // outlives the runtime's workers, is the one reference a task may hold.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(asio::make_strand(io_), std::forward<Awaitable>(task), [](const std::exception_ptr& e) {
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

  // Runs `fn` on the blocking pool and resumes the awaiting task, on its own executor, with the
  // result: what `fn` returns as a Result (a Result as it is, nothing as Status), or the text of an
  // exception it threw. The job owns `fn` from the call on, so captures by value are safe.
  //
  // GCC 12 destroys a lambda (or aggregate) temporary written inside a co_await expression twice,
  // whatever the callee does with it, so a lambda that owns memory is named first and handed over
  // with std::move:
  //   auto read = [&keyring, address] { return keyring_get_secret(keyring, address); };
  //   auto secret = co_await runtime.run_blocking(std::move(read));
  template <class F>
  asio::awaitable<BlockingResult<F>> run_blocking(F fn) {
    using Out = BlockingResult<F>;
    return asio::async_initiate<decltype(asio::use_awaitable), void(Out)>(
        [pool = &blocking_](auto handler, F job) {
          asio::post(*pool, [job = std::move(job), handler = std::move(handler)]() mutable {
            Out out = runtime_detail::invoke_blocking(job);
            auto home = asio::get_associated_executor(handler);
            asio::dispatch(home, [handler = std::move(handler), out = std::move(out)]() mutable {
              std::move(handler)(std::move(out));
            });
          });
        },
        asio::use_awaitable, std::move(fn));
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
