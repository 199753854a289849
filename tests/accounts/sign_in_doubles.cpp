/*
 * Plays the user's browser and Google's IMAP server inside the test process. Opening a consent
 * address picks the redirect address and state out of it and sends one HTTP request there from a
 * separate thread, so the caller is free to wait for it. The address and the page that comes back
 * are shared between the threads under a mutex.
 */
#include "sign_in_doubles.h"

#include "oauth/redirect_listener.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace larkpost::testing {

FollowingBrowser::~FollowingBrowser() {
  if (visit_.joinable()) visit_.join();
}

Status FollowingBrowser::open(const std::string& url) {
  if (answer_ == Answer::CannotOpen) return error(oauth::browser_error_text("no default browser"));
  {
    std::lock_guard g(mutex_);
    url_ = url;
  }
  // The address is already stored at this point, so a test can still learn the redirect port of a
  // sign-in that nobody answers.
  if (answer_ == Answer::Never) return {};
  std::string redirect = oauth::redirect_query_value(url, "redirect_uri").value_or("");
  std::string state = oauth::redirect_query_value(url, "state").value_or("");
  std::string query = answer_ == Answer::Code         ? "code=4%2F0Ab&state=" + state
                      : answer_ == Answer::WrongState ? "code=4%2F0Ab&state=not-" + state
                                                      : "error=access_denied&state=" + state;
  // The port is what follows the last colon of the redirect address, which has no path.
  auto port = static_cast<unsigned short>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  // One visit per browser: assigning to a std::thread that is still joinable ends the program.
  visit_ = std::thread([this, port, query] {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    asio::write(socket, asio::buffer("GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), ec);
    std::string page;
    // Reads until the listener closes the connection; the end-of-file error this leaves in ec is
    // expected.
    asio::read(socket, asio::dynamic_buffer(page), ec);
    std::lock_guard g(mutex_);
    page_ = page;
  });
  return {};
}

std::string FollowingBrowser::opened_url() {
  std::lock_guard g(mutex_);
  return url_;
}

std::string FollowingBrowser::page() {
  // The join comes before the lock, because the visit thread needs the same mutex to store its
  // page and would otherwise never finish.
  if (visit_.joinable()) visit_.join();
  std::lock_guard g(mutex_);
  return page_;
}

accounts::ImapSession stand_in_session() {
  static int owner = 0;
  // Aliases a static object: the pool may hold and drop it, nothing ever calls it.
  return accounts::ImapSession(std::shared_ptr<int>(&owner, [](int*) {}), reinterpret_cast<imap::Session*>(&owner));
}

accounts::AccountServices RecordingSignIns::services(oauth::Browser* browser) {
  accounts::AccountServices out;
  // Captures this, so the recorder must outlive the services, and a refusal set later still takes
  // effect.
  out.test_imap_sign_in = [this](
                              const ipc::ServerSettings& server,
                              const accounts::LoginSecret& secret) -> asio::awaitable<Result<accounts::ImapSession>> {
    imap_calls.emplace_back(server, secret);
    if (imap_refusal) co_return error(*imap_refusal);
    co_return stand_in_session();
  };
  out.browser = browser;
  return out;
}

}  // namespace larkpost::testing
