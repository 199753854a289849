// The saving commands and the source view over a message's real bytes as an IMAP server holds
// them: the test's fetch reads the message from a private Dovecot the way the program's will.
#include "actions/commands.h"
#include "imap/session.h"
#include "peers.h"
#include "support/command_harness.h"

namespace larkpost::actions {
namespace {

namespace fs = std::filesystem;
using testing::resolved;

// Puts a real IMAP connection behind the commands' fetch. A test first appends a message to the
// private server, then calls the commands, and each fetch logs in anew and reads that message
// back.
class ServerSource : public testing::CommandHarness {
 protected:
  void SetUp() override {
    CommandHarness::SetUp();
    // The message id is ignored: whichever id a command names, the fetch reads UID 1 of INBOX. The
    // tests therefore need no message row that maps an id to a UID.
    register_commands(app_.commands(),
                      [this](App&, StatePtr, int64_t, SourceSink& sink) { return fetch_from_dovecot(sink); });
  }

  Task<void> fetch_from_dovecot(SourceSink& sink) {
    const auto& info = dovecot_.info();
    net::ServerSettings server{"localhost", info["plain"].get<uint16_t>(), net::Security::None, "alice"};
    net::LoginSecret password = net::Password{info["users"]["alice"].get<std::string>()};
    LP_CO_ASSIGN(imap::SessionPtr session, co_await imap::connect_imap(server, password, trust_));
    LP_CO_TRY(co_await session->select("INBOX"));
    // PEEK reads the message without marking it as seen. The server names the item BODY[] in its
    // answer, without PEEK, which is why the lookups below use that key.
    LP_CO_ASSIGN(auto fetched, co_await session->uid_fetch("1", "(UID BODY.PEEK[])"));
    if (fetched.empty() || !fetched[0].body("BODY[]")) co_return error("This message is no longer on the server.");
    // The size goes to the sink before any byte does, so that it can refuse a message by its
    // length alone.
    LP_CO_TRY(sink.begin(fetched[0].body("BODY[]")->size()));
    co_return sink.write(*fetched[0].body("BODY[]"));
  }

  Status append(const std::string& message) {
    const auto& info = dovecot_.info();
    net::ServerSettings server{"localhost", info["plain"].get<uint16_t>(), net::Security::None, "alice"};
    net::LoginSecret password = net::Password{info["users"]["alice"].get<std::string>()};
    // The coroutine refers to locals of append, which is fine because run_task finishes it before
    // append returns.
    auto task = [&]() -> asio::awaitable<Status> {
      LP_CO_ASSIGN(imap::SessionPtr session, co_await imap::connect_imap(server, password, trust_));
      co_return co_await session->append("INBOX", "", message);
    };
    return testing::run_task(runtime_, task());
  }

  // Declared before trust_, whose initializer reads the certificate path from the running helper;
  // members are initialized in this order.
  testing::HelperProcess dovecot_{fs::path(LARKPOST_IMAP_TEST_DIR) / "dovecot_server.py"};
  net::TlsTrust trust_{testing::read_file(dovecot_.info()["ca"].get<std::string>())};
};

TEST_F(ServerSource, SavedFilesAndTheSourceViewHoldTheServersBytes) {
  // Holds one raw latin1 byte, E9, and a base64 attachment, so the test can tell untouched bytes
  // from decoded ones.
  const std::string message =
      "From: a@example.com\r\nSubject: Bytes\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=latin1\r\nContent-Transfer-Encoding: 8bit\r\n\r\nCaf\xe9\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=d.bin\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nAAEC/w==\r\n--b--\r\n";
  ASSERT_TRUE(append(message).ok());

  const fs::path saved = home_.path() / "saved.eml";
  // The dialog keeps giving this path, so the attachment saved later replaces the message file.
  desktop_.dialog.answer_save(std::optional<std::string>(saved.string()));
  EXPECT_EQ(call("save_message", R"({"id":1,"name":"Bytes.eml"})"), resolved("true"));
  EXPECT_EQ(testing::read_file(saved), message);

  EXPECT_EQ(call("save_attachment", R"({"id":1,"index":0,"name":"d.bin"})"), resolved("true"));
  // AAEC/w== decodes to 00 01 02 FF. The length is spelled out because the text starts with a zero
  // byte, which would otherwise end it at once.
  EXPECT_EQ(testing::read_file(saved), std::string("\x00\x01\x02\xff", 4));

  auto source = call("message_source", R"({"id":1})");
  ASSERT_TRUE(source.ok) << source.text;
  std::string shown = nlohmann::json::parse(source.text).get<std::string>();
  EXPECT_NE(shown.find("Caf\ufffd\r\n"), std::string::npos);
  EXPECT_EQ(shown.size(), message.size() + 2);  // the one 8-bit byte shows as U+FFFD (3 bytes)
}

}  // namespace
}  // namespace larkpost::actions
