/*
 * Replaces the running program file with a newer release and starts it again. install_update_now
 * lets one install through at a time and hands download_and_replace to run_blocking; that reads
 * the manifest, downloads the release into a TempFile beside the program, checks its signature and
 * renames it into place. The order matters: the running file stays untouched until the download is
 * written out and its signature verified. A failure before the rename leaves the old program in
 * place, and the destructor removes the temporary file.
 */
#include "updates/install.h"

#include "net/base64.h"
#include "net/https.h"
#include "updates/minisign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace larkpost::updates {

namespace {

std::atomic<bool> installing{false};

struct Release {
  std::string url;
  std::string signature;  // the .minisig text
};

Error not_installed(std::string_view why) {
  return error(ErrorKind::Permanent, "The update could not be installed: " + std::string(why));
}

// The release this platform may install, or nothing when the manifest names no newer version.
Result<std::optional<Release>> newer_release(std::string_view body, std::string_view current) {
  LP_ASSIGN(auto manifest, read_manifest(body));
  auto newest = parse_version(manifest.version);
  auto running = parse_version(current);
  if (!newest) return error("the manifest's version is not readable");
  // An equal version is not newer: 1.4.0 against 1.4.0 installs nothing. A running version that
  // cannot be read is not compared.
  if (running && *newest <= *running) return std::optional<Release>();
  auto json = nlohmann::json::parse(body, nullptr, false);
  const auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object() || !platforms->contains(kPlatformKey))
    return error("the manifest has no release for " + std::string(kPlatformKey));
  const auto& entry = (*platforms)[std::string(kPlatformKey)];
  const auto url = entry.find("url");
  const auto signature = entry.find("signature");
  if (!entry.is_object() || url == entry.end() || !url->is_string() || signature == entry.end() ||
      !signature->is_string())
    return error("the manifest's release has no address or signature");
  auto signature_text = net::base64_decode(signature->get<std::string>());
  if (!signature_text) return error("the manifest's signature is not base64");
  return std::optional(Release{url->get<std::string>(), std::move(*signature_text)});
}

// A file of our own naming beside the running one, so that the final rename stays on one file
// system; removed again unless it was renamed into place.
class TempFile {
 public:
  static Result<TempFile> beside(const std::filesystem::path& running) {
    std::string pattern = (running.parent_path() / ".larkpost-update-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) return error("cannot write beside the program: " + std::string(std::strerror(errno)));
    return TempFile(fd, pattern);
  }
  // Leaves the other object with -1 and an empty path, so its destructor neither closes nor
  // unlinks what this one now owns.
  TempFile(TempFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}
  ~TempFile() {
    close_file();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool write(std::string_view bytes) {
    // write may take only part of the bytes: of 100, 60 may go first and 40 on the next turn. An
    // interrupted call is repeated; a result of 0 counts as failure, or the loop could spin.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  Status finish() {
    // The data is forced to disk before the rename, or a crash could leave the program's name on
    // an incomplete file. close can report a late write error, so its result counts too.
    if (::fsync(fd_) != 0 || !close_file())
      return error("cannot write the download: " + std::string(std::strerror(errno)));
    return {};
  }
  const std::filesystem::path& path() const { return path_; }
  // Renamed into place: nothing left to remove.
  void release() { path_.clear(); }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  bool close_file() {
    if (fd_ < 0) return true;
    bool ok = ::close(fd_) == 0;
    // Cleared also when close fails, so the destructor does not close the same number again when
    // it may belong to another file.
    fd_ = -1;
    return ok;
  }
  int fd_;
  std::filesystem::path path_;
};

// Blocking: everything between the manifest and the replaced file.
Result<std::optional<std::filesystem::path>> download_and_replace(const InstallOptions& options) {
  LP_ASSIGN(auto body, fetch_manifest(options.check));
  LP_ASSIGN(auto release, newer_release(body, options.check.version));
  if (!release) return std::optional<std::filesystem::path>();

  std::filesystem::path running = options.running_file;
  if (running.empty()) {
    // The AppImage runtime sets APPIMAGE to the path of the image file, which is the file to
    // replace.
    const char* appimage = std::getenv("APPIMAGE");
    if (!appimage || !*appimage) return error("this copy is not running from an AppImage");
    running = appimage;
  }
  auto key_text = net::base64_decode(options.public_key);
  if (options.public_key.empty() || !key_text) return error("this build has no key to check updates with");

  LP_ASSIGN(auto temp, TempFile::beside(running));
  net::HttpsOptions https;
  https.time_limit = options.download_limit;
  https.follow_redirects = true;
  https.extra_authority_pem = options.check.extra_authority_pem;
  https.write_body = [&temp](std::string_view piece) { return temp.write(piece); };
  LP_ASSIGN(auto reply, net::https_request(https, net::HttpsRequest{"GET", release->url, {}, {}}));
  if (reply.status < 200 || reply.status > 299) return error("the download answered " + net::status_text(reply.status));
  LP_TRY(temp.finish());

  if (auto checked = verify_minisign(temp.path(), *key_text, release->signature); !checked)
    return error("the signature check failed: " + checked.error());
  // mkstemp creates the file without execute permission, hence 0755. rename swaps the name in one
  // step, so the path leads to either the old program or the whole new one.
  if (::chmod(temp.path().c_str(), 0755) != 0 || ::rename(temp.path().c_str(), running.c_str()) != 0)
    return error("cannot replace the program: " + std::string(std::strerror(errno)));
  temp.release();
  return std::optional(running);
}

}  // namespace

Status exec_program(const std::filesystem::path& path) {
  std::string program = path.string();
  // execv returns only on failure. The new program gets its own path as its only argument.
  char* argv[] = {program.data(), nullptr};
  ::execv(program.c_str(), argv);
  return error("Larkpost was updated but could not start again: " + std::string(std::strerror(errno)));
}

asio::awaitable<Status> install_update_now(App& app, InstallOptions options) {
  if (update_how(options.check.package_kind) != "install")
    co_return error(ErrorKind::Permanent, std::string(kUpdatedBySystem));
  // exchange answers the old value, so of two calls at once only one passes. Done is created after
  // this check; otherwise a refused call would clear the flag of the install still running.
  if (installing.exchange(true)) co_return error(ErrorKind::Permanent, std::string(kInstallRunning));
  struct Done {
    ~Done() { installing.store(false); }
  } done;
  auto work = [options] { return download_and_replace(options); };
  auto replaced = co_await app.runtime().run_blocking(std::move(work));
  if (!replaced) co_return not_installed(replaced.error());
  if (!*replaced) co_return error(ErrorKind::Permanent, std::string(kNewestAlready));
  auto restart = options.restart ? options.restart : exec_program;
  co_return restart(**replaced);
}

}  // namespace larkpost::updates
