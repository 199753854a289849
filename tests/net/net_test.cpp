/*
 * Checks the host, base64 and login text helpers directly, and the connection code against real
 * sockets on the loopback address. The connection tests each start a Runtime and hand their
 * coroutines to testing::run_task, which blocks until the result is there, so the checks run on
 * the test's own thread.
 */
#include "net/base64.h"
#include "net/connection.h"
#include "net/host.h"
#include "peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace larkpost::net {
namespace {

TEST(LoopbackHost, AcceptsOnlyThisComputer) {
  for (const char* host :
       {"localhost", "LocalHost", "  localhost ", "127.0.0.1", "127.255.0.9", "[::1]", "0:0:0:0:0:0:0:1"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"192.168.1.5", "127.1", "127.0.0.01", "::ffff:127.0.0.1", "localhost.", "example.com", "",
                           "[]", "::1%lo", "256.0.0.1"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(LoopbackHost, RefusalNamesTheTrimmedHost) {
  EXPECT_EQ(plain_text_refused("  [192.168.1.5] "),
            "Larkpost connects to [192.168.1.5] only with encryption. \"None (not secure)\" is for a test server on "
            "this computer.");
}

TEST(ServerName, DnsNamesAndAddresses) {
  for (const char* host : {"imap.example.com", "localhost", "127.0.0.1", "::1", "mail_1.example.org", "example.com."})
    EXPECT_TRUE(is_valid_server_name(host)) << host;
  for (const char* host : {"", "[::1]", " mail.example.com", "a..b", "-a.example", "bad host", "x/y"})
    EXPECT_FALSE(is_valid_server_name(host)) << host;
}

TEST(Base64, RoundTripAndStrictDecoding) {
  for (const std::string& text : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\x01\xff", 3)})
    EXPECT_EQ(base64_decode(base64_encode(text)), text);
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // In turn: missing padding, a space, "=" before the end, one character holding 6 bits and so no
  // whole byte, and a character outside the alphabet.
  for (const char* bad : {"Zm9", "Zm9v YmFy", "Zm=v", "Z===", "Zm9v!A=="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Xoauth2, TextLayout) {
  // The literal is split before "auth" because its "a" would otherwise be read as another hex
  // digit of \x01.
  EXPECT_EQ(xoauth2_text("a@b.c", "tok"), std::string("user=a@b.c\x01"
                                                      "auth=Bearer tok\x01\x01"));
}

TEST(Connection, RefusedPortGivesTheSystemText) {
  Runtime runtime(2);
  // A port that is bound but not listened on refuses connections, and stays ours meanwhile: a
  // port let go instead could be taken by a parallel test's server.
  const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Binding to port 0 lets the system choose, so the number has to be read back.
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin_port);
  auto endpoints = testing::run_task(runtime, resolve("127.0.0.1", port));
  ASSERT_TRUE(endpoints.ok());
  auto connection = testing::run_task(runtime, Connection::connect(*endpoints));
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error(), "Connection refused");
  EXPECT_EQ(connection.kind(), ErrorKind::Transient);
  close(held);
}

TEST(Connection, ReadLimitEndsASilentWait) {
  Runtime runtime(2);
  testing::ScriptedServer silent({});
  // The lambda's captures must outlive the coroutine; they do, because run_task returns before
  // this statement ends.
  auto result = testing::run_task(runtime, [&]() -> asio::awaitable<Result<size_t>> {
    auto endpoints = co_await resolve("127.0.0.1", silent.port());
    auto connection = co_await Connection::connect(*endpoints);
    char buf[16];
    co_return co_await (*connection)->read_some(buf, std::chrono::milliseconds(200));
  }());
  ASSERT_FALSE(result.ok());
  // The 200 ms limit is reported in whole seconds, hence 0.
  EXPECT_EQ(result.error(), "the server sent nothing for 0 seconds");
  EXPECT_EQ(result.kind(), ErrorKind::Transient);
}

}  // namespace
}  // namespace larkpost::net
