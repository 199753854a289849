/*
 * Copies one attachment out of a message into a folder of its own and asks the desktop to open the
 * copy. The type is checked before any folder is made or byte fetched; then come the folders, the
 * message source, the decoded copy and the opener, and a failure ends the chain. Old copies go in
 * a timed sweep that shares one clock value across calls, or all at once with the root folder.
 */
#include "actions/opened_attachments.h"

#include "actions/file_names.h"
#include "actions/file_writes.h"
#include "platform/paths.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace larkpost::actions {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSweepInterval = 60;
constexpr int64_t kKeepSeconds = 1800;

std::atomic<int64_t> last_sweep_at{0};

// Seconds since the Unix epoch of a file time, with its fraction.
double unix_seconds(fs::file_time_type time) {
  // The file clock's epoch need not be the Unix one, so the time is converted before it can be
  // compared with `now`.
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration<double>(system.time_since_epoch()).count();
}

}  // namespace

Result<fs::path> opened_attachments_dir() {
  LP_ASSIGN(auto base, platform::cache_dir());
  return base / "opened-attachments";
}

void remove_opened_attachments() {
  std::error_code ec;
  if (auto root = opened_attachments_dir()) fs::remove_all(*root, ec);
}

Task<void> open_attachment(App& app, StatePtr state, int64_t id, uint64_t index, std::string name,
                           const RawFetch& fetch) {
  const std::string safe_name = safe_attachment_name(name);
  if (!is_openable(safe_name)) {
    co_return error(ErrorKind::Permanent, "For your safety Larkpost does not open this kind of file from mail. Save " +
                                              shown_file_name(safe_name) + " first if you trust the sender.");
  }
  LP_CO_ASSIGN(fs::path root, opened_attachments_dir());
  // Attachment 0 of message 42 goes into "42-0", so equal file names from different attachments do
  // not collide, and the sweep can drop a copy by removing one direct child of the root.
  const fs::path folder = root / (std::to_string(id) + "-" + std::to_string(index));
  const fs::path file = folder / safe_name;
  // The program starts without its cache folder when that cannot be made; only this needs it. The
  // message waits there, in a file without a name, while its attachment is taken out.
  auto make_folders = [&]() -> Status {
    if (auto made = make_private_folders(root, folder); !made)
      return error(ErrorKind::Permanent, "Larkpost cannot open attachments here: it could not make its folder " +
                                             root.string() + " (" + made.error() + "). Save the attachment instead.");
    return {};
  };
  LP_CO_TRY(co_await app.runtime().run_blocking(make_folders));
  const std::string failure = "Could not write the file: ";
  LP_CO_ASSIGN(OpenFile message, co_await fetch_to_unnamed_file(app, state, id, fetch, root, failure));
  // Creating and decoding run together as blocking work. The references it captures stay valid
  // because the coroutine waits for it, and a copy left half written by a failed decode is removed
  // again.
  auto write = [&]() -> Status {
    auto target = create_private_file(file);
    if (!target) return error(failure + target.error());
    Status written = write_attachment_file(message, index, *target, failure);
    std::error_code ec;
    if (!written) fs::remove(file, ec);
    return written;
  };
  LP_CO_TRY(co_await app.runtime().run_blocking(write));
  if (auto opened = app.desktop().opener().open_file(file); !opened) {
    co_return error("No program on this computer opens " + shown_file_name(safe_name) + ": " + opened.error());
  }
  co_return Status{};
}

void sweep_opened_attachments(int64_t now) {
  if (now - last_sweep_at.load() < kSweepInterval) return;
  // Set before the folder is looked at, so a missing or unreadable folder is also not tried again
  // until the interval has passed.
  last_sweep_at = now;
  auto root = opened_attachments_dir();
  if (!root) return;
  std::error_code ec;
  fs::directory_iterator entries(*root, ec);
  if (ec) return;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return;
    // Each entry has its own error code: one that cannot be read or removed does not end the sweep
    // for the rest.
    std::error_code entry_ec;
    const auto written = entries->last_write_time(entry_ec);
    if (entry_ec) continue;
    // The fraction counts: an age of 1800.5 seconds is over the limit, where whole seconds would
    // give 1800 and keep the folder.
    const double age = static_cast<double>(now) - unix_seconds(written);
    // A time in the future stays; exactly half an hour stays too.
    if (age > kKeepSeconds) fs::remove_all(entries->path(), entry_ec);
  }
}

void reset_sweep_clock() { last_sweep_at = 0; }

}  // namespace larkpost::actions
