/*
 * Sends failures through the four macros that hand them on, in plain functions and in coroutines,
 * and checks that kind and text arrive unchanged. Each helper fails at its first step, so its own
 * success value is never returned.
 */
#include "core/result.h"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <optional>
#include <string>

namespace larkpost {
namespace {

template <class T>
T run_coroutine(asio::awaitable<T> task) {
  // The context lives only for this call. run() returns once the task has finished, so the lambda
  // may refer to the locals here.
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); }, asio::detached);
  io.run();
  return std::move(*out);
}

Status refused(ErrorKind kind) { return error(kind, "refused"); }
Result<int> missing(ErrorKind kind) { return error(kind, "missing"); }

Status passes_on_status() {
  LP_TRY(refused(ErrorKind::Transient));
  return {};
}
Result<std::string> passes_on_value() {
  // The failure crosses from Result<int> to Result<std::string>, so only the error can be carried
  // over, not the result object.
  LP_ASSIGN(int n, missing(ErrorKind::NotFound));
  return std::to_string(n);
}
asio::awaitable<Result<int>> co_passes_on_status() {
  LP_CO_TRY(refused(ErrorKind::Auth));
  co_return 1;
}
asio::awaitable<Status> co_passes_on_value() {
  LP_CO_ASSIGN(int n, missing(ErrorKind::Cancelled));
  (void)n;
  co_return Status{};
}

// Whoever decides about a retry sees the kind the failure started with, however many callers
// passed it on, with or without a value.
TEST(Result, PassingAFailureOnKeepsItsKindAndText) {
  Status status = passes_on_status();
  EXPECT_EQ(status.kind(), ErrorKind::Transient);
  EXPECT_EQ(status.error(), "refused");
  Result<std::string> value = passes_on_value();
  EXPECT_EQ(value.kind(), ErrorKind::NotFound);
  EXPECT_EQ(value.error(), "missing");
  EXPECT_EQ(run_coroutine(co_passes_on_status()).kind(), ErrorKind::Auth);
  EXPECT_EQ(run_coroutine(co_passes_on_value()).kind(), ErrorKind::Cancelled);
  // An error made without a kind counts as Internal.
  EXPECT_EQ(Status(error("no kind given")).kind(), ErrorKind::Internal);
}

}  // namespace
}  // namespace larkpost
