#pragma once
// Runs a measurement in a child process, so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <type_traits>

namespace larkpost::bench {

// `work` runs in a forked child and answers a plain record of figures, which comes back through a
// pipe; `ok` is false when the child ended without one. `peak_mb` is the child's peak resident
// memory.
template <class Figures>
struct FromChild {
  Figures figures{};
  bool ok = false;
  double peak_mb = 0;
};

template <class Work>
auto in_child(Work&& work) {
  using Figures = decltype(work());
  static_assert(std::is_trivially_copyable_v<Figures>);
  FromChild<Figures> out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const Figures figures = work();
    const bool written = write(fds[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  out.ok = child > 0 && read(fds[0], &out.figures, sizeof out.figures) == static_cast<ssize_t>(sizeof out.figures);
  close(fds[0]);
  if (child > 0) {
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    out.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  return out;
}

}  // namespace larkpost::bench
