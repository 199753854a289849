/*
 * Plays the far side of a network conversation for the client tests. ScriptedServer listens before
 * its constructor returns, then its own thread serves one client and works through the steps; the
 * received lines, the outcome and the finished flag are shared with the test's thread under a
 * mutex. HelperProcess starts a Python script, waits for one line of JSON, and later ends the
 * script by closing its standard input. Both destructors wait for their thread or process to end.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace larkpost::testing {

ScriptedServer::ScriptedServer(std::vector<ScriptStep> script) : script_(std::move(script)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 4) != 0)
    throw std::runtime_error("scripted server: cannot listen");
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("scripted server: no pipe");
  // Started last, because the thread uses the listening socket and the stop pipe at once.
  thread_ = std::thread([this] { play(); });
}

ScriptedServer::~ScriptedServer() {
  (void)!write(stop_pipe_[1], "x", 1);
  // The byte written to the stop pipe is never read, so every later wait sees it too. The
  // descriptors are closed only after the join, as the thread may still be polling them.
  thread_.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

std::vector<std::string> ScriptedServer::received() const {
  std::lock_guard g(mutex_);
  return received_;
}

std::string ScriptedServer::mismatch() const {
  // The client may have read the last reply before this thread got round to noting that the
  // script ended, so wait for the server's side to finish.
  std::unique_lock g(mutex_);
  finished_cv_.wait_for(g, std::chrono::seconds(10), [this] { return finished_; });
  return mismatch_;
}

// Waits for `fd` to be readable; false when the server is being destroyed.
static bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0) {
  }
  // Stopping wins when both are ready. A hangup on `fd` also ends the wait, and the following recv
  // reports it.
  return !(fds[1].revents & POLLIN);
}

// One recv may bring part of a line or several, so the rest stays in `pending_` for the next call:
// "A1 NOOP\r\nA2" yields "A1 NOOP" and leaves "A2". Lines are recorded before run_script compares
// them, so a mismatched one is in received() too.
bool ScriptedServer::read_line(int fd, std::string& line) {
  while (true) {
    size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::lock_guard g(mutex_);
      received_.push_back(line);
      return true;
    }
    if (!wait_readable(fd, stop_pipe_[0])) return false;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

void ScriptedServer::play() { finish(run_script()); }

// Runs twice when a script plays to its last step: run_script calls it early, then play() repeats
// the same empty outcome.
void ScriptedServer::finish(std::string outcome) {
  std::lock_guard g(mutex_);
  mismatch_ = std::move(outcome);
  finished_ = true;
  finished_cv_.notify_all();
}

std::string ScriptedServer::run_script() {
  if (!wait_readable(listen_fd_, stop_pipe_[0])) return "the script did not finish";
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return "accept failed";
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  for (const auto& step : script_) {
    if (step.kind == ScriptStep::Kind::Send) {
      // MSG_NOSIGNAL turns a vanished client into an error here instead of a SIGPIPE that would
      // kill the test program.
      if (send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL) < 0) return "send failed";
    } else if (step.kind == ScriptStep::Kind::Expect) {
      std::string line;
      if (!read_line(fd, line)) return "connection ended while expecting " + step.text;
      if (!line.starts_with(step.text)) return "expected " + step.text + ", got " + line;
    } else if (step.kind == ScriptStep::Kind::Pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.text)));
    } else {
      return "";
    }
  }
  // The script is done: a test may look at the outcome while the client is still connected.
  finish("");
  // Keep listening quietly (so a late command is recorded) until the client leaves.
  std::string line;
  while (read_line(fd, line)) {
  }
  return "";
}

HelperProcess::HelperProcess(const std::filesystem::path& script, std::vector<std::string> args) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the helper from inheriting the write end of its own standard input, which
  // would hide the end of input from it. The copies made as 0 and 1 stay open.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<std::string> argv_text = {"/usr/bin/python3", script.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  // With this end still open here, a helper that died early would not give end of file, and the
  // loop below would wait out its deadline.
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  // A helper that hangs instead of starting its server fails the test instead of stalling it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::string line;
  while (line.find('\n') == std::string::npos) {
    // Recomputed each round, so output arriving in pieces cannot stretch the 90 seconds.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd out{out_pipe[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&out, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  // Its server must still be there once it said it is ready.
  int status = 0;
  // Gives 0 while the helper runs. Otherwise it has been reaped and its pid may be reused, so the
  // kill below is only for 0.
  const pid_t ended = waitpid(pid_, &status, WNOHANG);
  if (line.find('\n') == std::string::npos || ended != 0) {
    close(stdin_fd_);
    if (ended == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    throw std::runtime_error(script.string() + " did not start its server");
  }
  info_ = nlohmann::json::parse(line.substr(0, line.find('\n')));
}

HelperProcess::~HelperProcess() {
  close(stdin_fd_);
  int status = 0;
  // Allows about 10 seconds (100 waits of 100 ms) for clean-up before the kill.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

}  // namespace larkpost::testing
