/*
 * Runs a Python script as a child process and learns from its standard output, over a pipe, which
 * port to put in the URLs it hands out. The constructor does not return before that number has
 * been read, so url() and endpoints() always have a port to build on. The request log's path goes
 * to the script as an argument, and requests() reads the same file afresh on each call.
 */
#include "fake_oauth_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace larkpost::testing {

FakeOAuthServer::FakeOAuthServer() {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::string log = (dir_ / "requests.log").string();
  pid_ = fork();
  if (pid_ == 0) {
    // The server must not outlive a test that crashed, nor hold the test's output open.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int errors = open((dir_ / "server-errors.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errors, STDERR_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl("/usr/bin/python3", "python3", LARKPOST_FAKE_OAUTH_SCRIPT, log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, a child that dies before printing gives end of file below,
  // not a read that blocks forever.
  close(out[1]);
  FILE* from_child = fdopen(out[0], "r");
  if (!from_child || std::fscanf(from_child, "%d", &port_) != 1)
    throw std::runtime_error("fake OAuth server did not start");
  std::fclose(from_child);
}

FakeOAuthServer::~FakeOAuthServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string FakeOAuthServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

oauth::GoogleEndpoints FakeOAuthServer::endpoints(const std::string& token_mode, const std::string& revoke_mode) const {
  return {url("/auth"), url("/token/" + token_mode), url("/revoke/" + revoke_mode)};
}

std::vector<std::string> FakeOAuthServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / "requests.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace larkpost::testing
