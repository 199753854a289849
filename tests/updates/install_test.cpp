/*
 * Drives the install_update command from manifest to restart, with a local HTTPS peer serving the
 * release and a plain text file standing for the running program. A test signs some content,
 * publishes it with that signature, registers the commands and calls install_update. It then looks
 * at the command's answer, the program's bytes, the files beside it and the recorded restarts. The
 * peer and the keys are shared by the suite, while the program file is written anew for each test.
 */
#include "updates/install.h"

#include "https_peer.h"
#include "net/base64.h"
#include "support/command_harness.h"
#include "updates/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace larkpost::updates {
namespace {

using testing::HttpsPeer;
using testing::read_file;

void write(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before
  // minisign or the peer reads them.
  std::ofstream(path, std::ios::binary) << text;
}

// A failed command ends this function alone; the caller carries on with the failure recorded.
void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

// Two minisign key pairs made by Debian's minisign, shared by the suite.
class InstallTest : public testing::CommandHarness {
 protected:
  static void SetUpTestSuite() {
    peer_ = new HttpsPeer();
    keys_ = new testing::TempDir();
    // -W leaves the secret keys without a password, so neither this step nor sign() stops at a
    // prompt.
    for (const char* name : {"release", "other"})
      run("minisign -G -W -p " + (*keys_ / name).string() + ".pub -s " + (*keys_ / name).string() + ".sec");
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete peer_;
  }

  void SetUp() override {
    CommandHarness::SetUp();
    // The program gets a folder of its own so that files_beside() can count what an install leaves
    // there.
    running_ = home_.path() / "apps" / "Larkpost.AppImage";
    std::filesystem::create_directories(running_.parent_path());
    write(running_, "the running program");
  }

  // Publishes `served` as release 0.2.0 with the .minisig text `signature`.
  void publish(const std::string& served, const std::string& signature, const std::string& version = "0.2.0") {
    write(peer_->folder() / "release.bin", served);
    peer_->route("/release.bin", {{"status", 200}, {"body_file", (peer_->folder() / "release.bin").string()}});
    // The signature travels as base64 of the whole .minisig text, just as options() encodes the
    // whole .pub text.
    nlohmann::json manifest = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64", {{"url", peer_->url("/release.bin")}, {"signature", net::base64_encode(signature)}}}}}};
    peer_->route("/manifest.json", {{"status", 200}, {"body", manifest.dump()}});
  }

  // The .minisig text of `content` signed with the key `key`.
  static std::string sign(const std::string& content, const std::string& key, const std::string& comment = "0.2.0") {
    testing::TempDir dir;
    write(dir / "file", content);
    run("minisign -S -s " + (*keys_ / key).string() + ".sec -m " + (dir / "file").string() + " -t '" + comment + "'");
    // Read into a string before `dir` goes out of scope and takes the signature file with it.
    return read_file(dir / "file.minisig");
  }

  InstallOptions options(std::string kind = "appimage") {
    InstallOptions o;
    o.check = UpdateCheckOptions{peer_->url("/manifest.json"), "0.1.12", std::move(kind), peer_->ca_pem()};
    o.public_key = net::base64_encode(read_file(*keys_ / "release.pub"));
    o.running_file = running_;
    // Records the path instead of starting a program. The callback holds `this`, so it must not
    // run after the fixture is gone.
    o.restart = [this](const std::filesystem::path& path) {
      restarted_.push_back(path);
      return Status{};
    };
    return o;
  }

  size_t files_beside() {
    // 1 means the program alone; a download left behind would make it 2.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(running_.parent_path()), {}));
  }

  static inline HttpsPeer* peer_ = nullptr;
  static inline testing::TempDir* keys_ = nullptr;
  std::filesystem::path running_;
  std::vector<std::filesystem::path> restarted_;
};

TEST_F(InstallTest, AGoodSignatureReplacesTheRunningFileAndRestartsIt) {
  publish("release 0.2.0", sign("release 0.2.0", "release"));
  register_commands(app_.commands(), options());
  EXPECT_EQ(call("install_update"), testing::resolved("null"));
  EXPECT_EQ(read_file(running_), "release 0.2.0");
  // write() creates files without the execute bit, so the install itself must have set it.
  EXPECT_EQ(std::filesystem::status(running_).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  EXPECT_EQ(restarted_, std::vector<std::filesystem::path>{running_});
  EXPECT_EQ(files_beside(), 1u);
}

TEST_F(InstallTest, ABadSignatureLeavesTheProgramAsItWas) {
  const std::string good = sign("release 0.2.0", "release");
  std::string bad_comment = good;
  // Both texts are 22 characters long. Searching with the version included skips the "untrusted
  // comment:" line, which also contains "trusted comment:". The file's own signature stays valid,
  // so only the comment's signature can fail.
  bad_comment.replace(bad_comment.find("trusted comment: 0.2.0"), 22, "trusted comment: 9.9.9");
  const std::pair<std::string, std::string> cases[] = {
      {sign("release 0.2.1", "release"), "the signature does not match the file"},
      {sign("release 0.2.0", "other"), "the signature was made with another key"},
      {bad_comment, "the trusted comment's signature does not match"},
      {"not a signature", "the signature is malformed"},
  };
  register_commands(app_.commands(), options());
  // The served file stays "release 0.2.0" throughout; the signature alone decides the answer.
  for (const auto& [signature, why] : cases) {
    publish("release 0.2.0", signature);
    EXPECT_EQ(call("install_update"),
              testing::rejected("The update could not be installed: the signature check failed: " + why));
    EXPECT_EQ(read_file(running_), "the running program");
    EXPECT_EQ(files_beside(), 1u) << "the download is removed";
  }
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(InstallTest, RefusalsBeforeAnyDownload) {
  const size_t requests = peer_->requests().size();
  for (const char* kind : {"deb", "", "msi"}) {
    // Registering again replaces the earlier options, as the different answers further down depend
    // on it.
    register_commands(app_.commands(), options(kind));
    EXPECT_EQ(call("install_update"), testing::rejected(std::string(kUpdatedBySystem))) << kind;
  }
  // An unchanged count shows that the package kind is judged before even the manifest is fetched.
  EXPECT_EQ(peer_->requests().size(), requests);

  // Properly signed but equal to the running version, so the refusal comes from the version
  // comparison.
  publish("release 0.1.12", sign("release 0.1.12", "release"), "0.1.12");
  register_commands(app_.commands(), options());
  EXPECT_EQ(call("install_update"), testing::rejected(std::string(kNewestAlready)));
  peer_->route("/manifest.json", {{"status", 404}});
  EXPECT_EQ(call("install_update"),
            testing::rejected("The update could not be installed: The update check answered 404 Not Found."));
  EXPECT_EQ(read_file(running_), "the running program");
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(InstallTest, ASecondInstallWhileOneRunsIsRefused) {
  publish("release 0.2.0", sign("release 0.2.0", "release"));
  peer_->route("/release.bin",
               {{"status", 200}, {"body_file", (peer_->folder() / "release.bin").string()}, {"delay", 1}});
  register_commands(app_.commands(), options());
  testing::PendingCall first(app_, "install_update", "{}");
  // Gives the first call time to get under way. The peer's delay must outlast these 300 ms, or the
  // first install could finish before the second call.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(call("install_update"), testing::rejected(std::string(kInstallRunning)));
  EXPECT_EQ(first.wait(), testing::resolved("null"));
  // One restart confirms that the refused call installed nothing.
  EXPECT_EQ(restarted_.size(), 1u);
}

}  // namespace
}  // namespace larkpost::updates
