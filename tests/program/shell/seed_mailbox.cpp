// Fills the program's own database with a generated mailbox, as a user's data folder would hold
// it: in the data folder of this session's HOME, encrypted with the key from the session's keyring.
//
//   seed_mailbox MESSAGES [HTML_FILE]
//
// With HTML_FILE, the newest message of the first inbox that has a body is renamed "Frame check"
// and gets that file as its HTML body, unsanitised, so a test can put any mail in the message frame.
#include "bench/program_database.h"
#include "bench/store/mailbox_generator.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  using namespace larkpost;
  bench::MailboxShape shape;
  shape.messages = argc > 1 ? std::stoll(argv[1]) : 300;
  auto keyring = platform::make_secret_service_keyring();
  auto conn = bench::open_program_database(*keyring);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().c_str());
    return 1;
  }
  if (auto made = bench::generate_mailbox(*conn, shape); !made) {
    std::fprintf(stderr, "the mailbox was not written: %s\n", made.error().c_str());
    return 1;
  }
  if (argc > 2) {
    std::ifstream file(argv[2], std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto id = conn->query_row(
        "SELECT mf.message_id FROM message_folders mf JOIN bodies b ON b.message_id = mf.message_id"
        " WHERE mf.folder_id = (SELECT min(id) FROM folders WHERE role = 'inbox') ORDER BY mf.date DESC LIMIT 1",
        [](const db::Row& r) { return r.int64(0); });
    if (!file || !id) {
      std::fprintf(stderr, "the frame check message was not written\n");
      return 1;
    }
    if (!conn->execute("UPDATE messages SET subject = 'Frame check' WHERE id = ?1", *id) ||
        !conn->execute("UPDATE bodies SET html = ?1 WHERE message_id = ?2", html, *id)) {
      std::fprintf(stderr, "the frame check message was not written\n");
      return 1;
    }
  }
  return 0;
}
