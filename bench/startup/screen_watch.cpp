// When a program's window is visually complete, judged from the screen alone, so that programs
// that report nothing of their own are timed alike: starts the command, grabs the whole X screen
// every few milliseconds and prints "visually-complete-ms N", the time from the start to the
// last grab that changed, once the screen has stayed the same for QUIET_MS (or TIMEOUT_MS has
// passed). Then it ends the command's process group and prints what the command wrote on
// standard error after it.
//
//   screen_watch [--save FILE.ppm] QUIET_MS TIMEOUT_MS COMMAND [ARGUMENT...]
//
// With --save, the last grab is written to FILE.ppm, to see what was judged complete.
//
// A blinking text cursor would keep the screen changing for ever: a change within one small box
// (a caret's) is not counted.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A caret is at most this wide and this tall in pixels.
constexpr int kCaretWidth = 4;
constexpr int kCaretHeight = 48;

struct Grab {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

Grab grab(Display* display) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  Grab g;
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return g;
  g.width = attributes.width;
  g.height = attributes.height;
  g.pixels.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
  for (int y = 0; y < g.height; ++y) {
    uint32_t* row = &g.pixels[static_cast<size_t>(y) * static_cast<size_t>(g.width)];
    if (image->bits_per_pixel == 32) {
      std::memcpy(row, image->data + static_cast<ptrdiff_t>(y) * image->bytes_per_line,
                  static_cast<size_t>(g.width) * sizeof(uint32_t));
    } else {
      for (int x = 0; x < g.width; ++x) row[x] = static_cast<uint32_t>(XGetPixel(image, x, y));
    }
  }
  XDestroyImage(image);
  return g;
}

// Whether two grabs differ by more than a caret's box.
bool changed(const Grab& a, const Grab& b) {
  if (a.width != b.width || a.height != b.height) return true;
  int left = a.width, right = -1, top = a.height, bottom = -1;
  for (int y = 0; y < a.height; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(a.width);
    if (std::memcmp(&a.pixels[row], &b.pixels[row], static_cast<size_t>(a.width) * sizeof(uint32_t)) == 0) continue;
    top = std::min(top, y);
    bottom = y;
    for (int x = 0; x < a.width; ++x)
      if (a.pixels[row + static_cast<size_t>(x)] != b.pixels[row + static_cast<size_t>(x)]) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  }
  if (bottom < 0) return false;
  return right - left + 1 > kCaretWidth || bottom - top + 1 > kCaretHeight;
}

void save(const Grab& g, const char* path) {
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << g.width << ' ' << g.height << "\n255\n";
  for (uint32_t pixel : g.pixels) {
    const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
    file.write(rgb, 3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* save_to = nullptr;
  if (argc > 2 && std::string_view(argv[1]) == "--save") {
    save_to = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: screen_watch [--save FILE.ppm] QUIET_MS TIMEOUT_MS COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const auto quiet = std::chrono::milliseconds(std::atoi(argv[1]));
  const auto timeout = std::chrono::milliseconds(std::atoi(argv[2]));
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "screen_watch: no X display\n");
    return 2;
  }
  const Grab before = grab(display);
  char log_template[] = "/tmp/screen-watch-XXXXXX";
  const int log = mkstemp(log_template);
  if (log < 0) return std::perror("screen_watch"), 2;
  unlink(log_template);

  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(log, STDERR_FILENO);
    execvp(argv[3], argv + 3);
    std::perror("screen_watch: exec");
    _exit(127);
  }
  setpgid(child, child);

  Grab last = before;
  auto last_change = start;
  bool any_change = false;
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = Clock::now();
    Grab current = grab(display);
    if (changed(current, last)) {
      last_change = now;
      any_change = true;
      last = std::move(current);
    }
    if ((any_change && now - last_change >= quiet) || now - start >= timeout) break;
    if (waitpid(child, nullptr, WNOHANG) == child) {
      std::fprintf(stderr, "screen_watch: %s ended before its window was complete\n", argv[3]);
      break;
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(last_change - start).count();
  std::printf("visually-complete-ms %lld%s\n", any_change ? static_cast<long long>(ms) : -1LL,
              Clock::now() - start >= timeout ? " (still changing at the time-out)" : "");

  if (save_to) save(last, save_to);

  kill(-child, SIGTERM);
  for (int i = 0; i < 100 && waitpid(child, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);

  std::string written(static_cast<size_t>(lseek(log, 0, SEEK_END)), '\0');
  if (pread(log, written.data(), written.size(), 0) > 0) std::fputs(written.c_str(), stdout);
  close(log);
  return 0;
}
