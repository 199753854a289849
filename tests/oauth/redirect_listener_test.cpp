// The loopback listener that receives the browser's redirect, driven over real TCP connections.
#include "oauth/redirect_listener.h"
#include "peers.h"

#include <gtest/gtest.h>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <future>

namespace larkpost::testing {
namespace {

// The listener's wait with a result that a future can hold.
asio::awaitable<std::optional<Result<oauth::RedirectAnswer>>> serve(asio::ip::tcp::acceptor& listener,
                                                                    std::string state,
                                                                    std::chrono::milliseconds limit) {
  co_return co_await oauth::serve_sign_in_redirect(listener, std::move(state), limit);
}

using asio::ip::tcp;

const std::string kState = "expected-state";

std::string page(std::string_view message) { return oauth::redirect_answer(message); }

class RedirectListener : public ::testing::Test {
 protected:
  // The wait runs on the listener's own strand, so that the fixture can close the listener there.
  explicit RedirectListener(std::chrono::milliseconds limit = std::chrono::seconds(30))
      : listener_(asio::make_strand(runtime_.io()), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    outcome_ = asio::co_spawn(listener_.get_executor(), serve(listener_, kState, limit), asio::use_future);
  }
  ~RedirectListener() override {
    // A test that stopped early leaves the wait accepting. The close must have run before the
    // listener is destroyed: one still under way on a worker while this thread destroys the
    // listener deregisters the same socket twice at once.
    std::promise<void> closed;
    asio::post(listener_.get_executor(), [this, &closed] {
      asio::error_code ignored;
      listener_.close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
    if (outcome_.valid()) outcome_.wait();
  }

  // A browser's connection that has sent its request.
  tcp::socket send(const std::string& request) {
    tcp::socket socket(client_io_);
    socket.connect(listener_.local_endpoint());
    asio::error_code ignored;  // a listener that drops the connection early breaks the pipe
    asio::write(socket, asio::buffer(request), ignored);
    return socket;
  }
  static std::string read_all(tcp::socket& socket) {
    std::string out;
    asio::error_code ec;
    asio::read(socket, asio::dynamic_buffer(out), ec);
    return out;
  }
  std::string exchange(const std::string& target) {
    auto socket = send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return read_all(socket);
  }
  bool finished() { return outcome_.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready; }
  Result<oauth::RedirectAnswer> outcome() {
    EXPECT_EQ(outcome_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return std::move(*outcome_.get());
  }

  Runtime runtime_;
  asio::io_context client_io_;
  tcp::acceptor listener_;
  std::future<std::optional<Result<oauth::RedirectAnswer>>> outcome_;
};

TEST_F(RedirectListener, RequestsWithoutCodeOrErrorGetAnEmptyPageAndTheWaitGoesOn) {
  for (const std::string target :
       {"/favicon.ico", "/?foo=bar", "/?error=access_denied", "/?error=access_denied&state=another"}) {
    EXPECT_EQ(exchange(target), page("")) << target;
    EXPECT_FALSE(finished()) << target;
  }
  // A request line without a second word reads as "/".
  auto bare = send("GET\r\n\r\n");
  EXPECT_EQ(read_all(bare), page(""));
  EXPECT_FALSE(finished());

  // The code with the right state ends the wait; the browser's page waits for the final word.
  auto browser = send("GET /?state=" + kState + "&code=4%2F0Ab+c&code=second HTTP/1.1\r\n\r\n");
  auto answer = outcome();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->code(), "4/0Ab c");
  run_task(runtime_, answer->finish(true));
  EXPECT_EQ(read_all(browser), page(oauth::kSignedInPage));
}

TEST_F(RedirectListener, AnAnswerDroppedBeforeTheSignInEndedShowsTheFailurePage) {
  auto browser = send("GET /?code=c&state=" + kState + " HTTP/1.1\r\n\r\n");
  {
    auto answer = outcome();
    ASSERT_TRUE(answer) << answer.error();
  }
  EXPECT_EQ(read_all(browser), page(oauth::kSignInFailedPage));
}

struct FailureCase {
  std::string name;
  std::string target;
  std::string error;
  ErrorKind kind;
};

// Test listings show the request, not the bytes of the record.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.target; }

// A short limit: an answer for another sign-in ends the wait only when the limit passes. Not too
// short: on a loaded machine a limit that passes before the request is even accepted leaves the
// browser's connection waiting in the listener's queue for good.
class RedirectFailure : public RedirectListener, public ::testing::WithParamInterface<FailureCase> {
 protected:
  RedirectFailure() : RedirectListener(std::chrono::seconds(2)) {}
};

TEST_P(RedirectFailure, EndsTheWaitWithItsTextAndTheFailurePage) {
  EXPECT_EQ(exchange(GetParam().target), page(oauth::kSignInFailedPage));
  auto answer = outcome();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().error);
  EXPECT_EQ(answer.kind(), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectFailure,
    ::testing::Values(FailureCase{"AccessDenied", "/?error=access_denied&state=" + kState,
                                  "Google sign-in was not completed: access_denied", ErrorKind::Cancelled},
                      FailureCase{"TemporarilyUnavailable", "/?error=temporarily_unavailable&state=" + kState,
                                  "Google sign-in was not completed: temporarily_unavailable", ErrorKind::Transient},
                      FailureCase{"ErrorBesideACode", "/?code=c&error=server+error&state=" + kState,
                                  "Google sign-in was not completed: server error", ErrorKind::Permanent},
                      FailureCase{"CodeWithoutState", "/?code=c", "The sign-in answer did not match this request.",
                                  ErrorKind::Permanent},
                      FailureCase{"CodeWithAnotherState", "/?code=c&state=other",
                                  "The sign-in answer did not match this request.", ErrorKind::Permanent},
                      FailureCase{"CodeWithALongerState", "/?code=c&state=" + kState + "x",
                                  "The sign-in answer did not match this request.", ErrorKind::Permanent},
                      FailureCase{"FirstOfTwoStatesCounts", "/?code=c&state=other&state=" + kState,
                                  "The sign-in answer did not match this request.", ErrorKind::Permanent}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(RedirectListener, AnOverlongOrSilentConnectionIsDroppedAndTheWaitGoesOn) {
  auto overlong = send("GET /?" + std::string(oauth::kMaxRedirectRequest + 10, 'a'));
  EXPECT_EQ(read_all(overlong), "");
  auto not_text = send("GET /?code=\xff\xfe HTTP/1.1\r\n");
  EXPECT_EQ(read_all(not_text), "");
  EXPECT_FALSE(finished());

  auto browser = send("GET /?code=c&state=" + kState + " HTTP/1.1\r\n\r\n");
  auto answer = outcome();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->code(), "c");
}

TEST_F(RedirectListener, IdleConnectionsHoldUpNoneAndAWrongStateDoesNotEndTheWait) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(client_io_);
    idle.back().connect(listener_.local_endpoint());
  }
  EXPECT_EQ(exchange("/?code=stale&state=other"), page(oauth::kSignInFailedPage));
  EXPECT_FALSE(finished());
  auto browser = send("GET /?code=c&state=" + kState + " HTTP/1.1\r\n\r\n");
  auto answer = outcome();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->code(), "c");
  EXPECT_LT(Clock::now() - start, oauth::kRedirectRequestLimit);
}

class ShortWait : public RedirectListener {
 protected:
  ShortWait() : RedirectListener(std::chrono::milliseconds(300)) {}
};

TEST_F(ShortWait, NothingArrivingEndsInTheTimeOutText) {
  auto silent = send("");
  auto answer = outcome();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), oauth::kSignInTimedOut);
  // The silent connection was closed when the wait ended.
  EXPECT_EQ(read_all(silent), "");
}

TEST(RedirectQueryValue, DecodesTheFormEncodedQuery) {
  const std::string url = "http://127.0.0.1/?a=1+2&b=%E2%82%AC&a=3&c&bad=%ff&nul=a%00b&cut=%E2%82A";
  EXPECT_EQ(oauth::redirect_query_value(url, "a"), "1 2");
  EXPECT_EQ(oauth::redirect_query_value(url, "b"), "\u20ac");
  EXPECT_EQ(oauth::redirect_query_value(url, "c"), "");
  EXPECT_EQ(oauth::redirect_query_value(url, "bad"), "\ufffd");
  EXPECT_EQ(oauth::redirect_query_value(url, "nul"), "a\ufffdb");
  EXPECT_EQ(oauth::redirect_query_value(url, "cut"), "\ufffdA");  // one replacement per ill-formed subpart
  EXPECT_EQ(oauth::redirect_query_value(url, "A"), std::nullopt);
}

}  // namespace
}  // namespace larkpost::testing
