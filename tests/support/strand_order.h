#pragma once
// Starting tasks in a known order without sleeping: tasks started on one strand take their first
// steps in the order they were started, each up to its first wait (a lock or a signal awaited at
// once, with no step in between), and a marker posted after them runs once all of them got there.
#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <future>
#include <memory>

namespace larkpost::testing {

// True once every task started on `line` so far has reached its first wait.
inline bool reached_first_wait(const asio::strand<asio::any_io_executor>& line) {
  auto reached = std::make_shared<std::promise<void>>();
  auto future = reached->get_future();
  asio::post(line, [reached] { reached->set_value(); });
  return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace larkpost::testing
