/*
 * Gives each test a newly started helper process and the means to reach it: ports, users and
 * passwords come from the process's info(), and its CA file becomes the trust for TLS. The static
 * accessors read the shared dovecot_ pointer, so they work only between SetUp and TearDown. Tests
 * pass coroutines to run(), which returns their result as a plain value.
 */
#pragma once
// A private Dovecot for one test program, started through dovecot_server.py and stopped with it.
#include "core/runtime.h"
#include "imap/session.h"
#include "peers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace larkpost::imap {

class DovecotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dovecot_ = new testing::HelperProcess(std::filesystem::path(LARKPOST_TEST_DIR) / "dovecot_server.py");
    ca_pem_ = testing::read_file(dovecot_->info()["ca"].get<std::string>());
  }
  void TearDown() override {
    delete dovecot_;
    dovecot_ = nullptr;
  }

  static uint16_t port(const char* which) { return dovecot_->info()[which].get<uint16_t>(); }
  static net::TlsTrust test_trust() { return net::TlsTrust(ca_pem_); }
  static net::ServerSettings settings(net::Security security, const char* host = "localhost",
                                      const char* user = "alice") {
    // STARTTLS begins unencrypted, so it shares the "plain" port with None; Tls alone takes the
    // "tls" port.
    return {host, port(security == net::Security::Tls ? "tls" : "plain"), security, user};
  }
  static net::LoginSecret password(const char* user = "alice") {
    return net::Password{dovecot_->info()["users"][user].get<std::string>()};
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run_task(runtime_, std::move(task));
  }

  SessionPtr login(net::Security security = net::Security::None, const char* user = "alice") {
    auto session = run(connect_imap(settings(security, "localhost", user), password(user), test_trust()));
    // ASSERT_TRUE does not compile in a function that returns a value, so a failed login gives
    // null and the test has to check for it.
    EXPECT_TRUE(session.ok()) << session.error();
    return session.ok() ? *session : nullptr;
  }

  Runtime runtime_{3};
  static inline testing::HelperProcess* dovecot_ = nullptr;
  static inline std::string ca_pem_;
};

}  // namespace larkpost::imap
