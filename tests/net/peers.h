#pragma once
// Test peers for the network clients: a scripted server that plays one side of a transcript, a
// helper process that runs a real server (Dovecot, aiosmtpd) and removes it again, and a way to
// run a coroutine to its end from a test.
#include "core/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace larkpost::testing {

// Runs `task` on a strand of the runtime, as the program runs its tasks, and waits for its result.
// Without the strand, the two halves of a race against a timer (`op || timer`) finish on two
// worker threads at once, and one frees the race's state while the other still sets it up.
template <class T>
T run_task(Runtime& runtime, asio::awaitable<T> task) {
  auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(t); };
  auto future = asio::co_spawn(asio::make_strand(runtime.executor()), wrapped(std::move(task)), asio::use_future);
  return std::move(*future.get());
}
inline void run_task(Runtime& runtime, asio::awaitable<void> task) {
  asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future).get();
}

struct ScriptStep {
  enum class Kind { Send, Expect, Close, Pause } kind;
  std::string text;
};
// The server sends `line` and CRLF.
inline ScriptStep S(std::string line) { return {ScriptStep::Kind::Send, std::move(line) + "\r\n"}; }
// The server sends `bytes` exactly.
inline ScriptStep Raw(std::string bytes) { return {ScriptStep::Kind::Send, std::move(bytes)}; }
// The server reads one line and requires it to begin with `prefix`.
inline ScriptStep C(std::string prefix) { return {ScriptStep::Kind::Expect, std::move(prefix)}; }
// The server closes the connection.
inline ScriptStep Close() { return {ScriptStep::Kind::Close, {}}; }
// The server waits `ms` milliseconds.
inline ScriptStep Pause(int ms) { return {ScriptStep::Kind::Pause, std::to_string(ms)}; }

// Accepts one connection on 127.0.0.1 and plays the script; after the last step it keeps the
// connection open, silent, until the client closes it or the server is destroyed.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ScriptStep> script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  // Every line the client sent, without CRLF.
  std::vector<std::string> received() const;
  // Empty when every step ran as written; waits (a while, not for ever) for the script to end.
  std::string mismatch() const;

 private:
  void play();
  std::string run_script();
  void finish(std::string outcome);
  bool read_line(int fd, std::string& line);

  std::vector<ScriptStep> script_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_cv_;
  bool finished_ = false;
  std::vector<std::string> received_;
  std::string mismatch_ = "the script did not finish";
  std::string pending_;
  std::thread thread_;
};

// Runs `/usr/bin/python3 script args...`, reads the JSON object it prints on its first line, and
// on destruction closes its standard input, which tells it to stop its server and remove its
// files; a helper that outlives its test process sees the same end of input.
class HelperProcess {
 public:
  HelperProcess(const std::filesystem::path& script, std::vector<std::string> args = {});
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  const nlohmann::json& info() const { return info_; }

 private:
  int pid_ = -1;
  int stdin_fd_ = -1;
  nlohmann::json info_;
};

}  // namespace larkpost::testing
