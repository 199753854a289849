#pragma once
// Stand-ins for what Google sign-in talks to that cannot run here: a browser that follows the
// sign-in's redirect as the user's would, and Google's IMAP server.
#include "accounts/adding.h"
#include "oauth/browser.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace larkpost::testing {

// Opens the consent address by going straight to the redirect address it names, with a code and
// the request's own state, another state, or an error; or never comes back.
class FollowingBrowser : public oauth::Browser {
 public:
  enum class Answer { Code, WrongState, Error, Never, CannotOpen };
  explicit FollowingBrowser(Answer answer) : answer_(answer) {}
  ~FollowingBrowser() override;

  Status open(const std::string& url) override;

  std::string opened_url();
  // The page the listener showed, once it has answered.
  std::string page();

 private:
  Answer answer_;
  std::mutex mutex_;
  std::string url_;
  std::string page_;
  std::thread visit_;
};

// An IMAP sign-in test for Google's server, which cannot be reached here: it records its calls and
// answers a session that is never used, or fails with `imap_refusal`.
struct RecordingSignIns {
  std::optional<std::string> imap_refusal;
  std::vector<std::pair<ipc::ServerSettings, accounts::LoginSecret>> imap_calls;

  accounts::AccountServices services(oauth::Browser* browser = nullptr);
};

// A session pointer that stands for a logged-in session in the pool; it is never used.
accounts::ImapSession stand_in_session();

}  // namespace larkpost::testing
