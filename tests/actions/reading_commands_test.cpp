// The reading pane's commands that hand content out of the program, driven through the dispatcher
// as the page calls them, with a stand-in for the server fetch, the recording opener and the
// scripted file dialog.
#include "actions/commands.h"
#include "actions/opened_attachments.h"
#include "support/command_harness.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

namespace larkpost::actions {
namespace {

namespace fs = std::filesystem;
using testing::rejected;
using testing::resolved;

// Attachments are counted from 0 without the body text: 0 is a.pdf and 1 is b.txt, so index 2 is
// already missing. The line break before a boundary belongs to the boundary, which leaves "%PDF
// one" as the PDF's content. Q2Fm6SA= decodes to "Caf", the byte E9 and a blank, which a
// conversion to UTF-8 would change.
const std::string kMessage =
    "From: a@example.com\r\nSubject: Files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
    "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n\r\n%PDF one\r\n"
    "--b\r\nContent-Type: text/plain; charset=latin1\r\nContent-Disposition: attachment; filename=b.txt\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nQ2Fm6SA=\r\n--b--\r\n";

// Sources as a server would send them, by message id, handed over in pieces as an answer
// arrives; an id without one answers the text a missing server copy gives.
class FakeServer {
 public:
  // Replaces the whole entry, so putting an id again also clears an earlier cut or announced size.
  void put(int64_t id, std::string source) {
    std::lock_guard g(mutex_);
    sources_[id] = Source{std::move(source), std::nullopt, std::nullopt};
  }
  // The connection breaks after `sent` bytes of the source.
  void cut(int64_t id, size_t sent) {
    std::lock_guard g(mutex_);
    // Keeps the bytes put before. For an id without a source, operator[] would create an empty
    // one, so put has to come first.
    sources_[id].cut_after = sent;
  }
  // The server announces `size` bytes, whatever it holds.
  void announce(int64_t id, uint64_t size) {
    std::lock_guard g(mutex_);
    sources_[id].announced = size;
  }
  int fetches() const { return fetches_; }
  RawFetch fetch() {
    return [this](App&, StatePtr, int64_t id, SourceSink& sink) -> Task<void> {
      // Counted before the lookup, so a fetch for an unknown id counts as well and a count of 0
      // proves that the server was not asked at all.
      ++fetches_;
      Source source;
      {
        // The source is copied under the lock and the lock dropped before the sink is called, so
        // the sink never runs with the mutex held.
        std::lock_guard g(mutex_);
        auto found = sources_.find(id);
        if (found == sources_.end()) co_return error("This message is no longer on the server.");
        source = found->second;
      }
      // An announced size takes the place of the real one, so a short source can pass for one of
      // over 100 MB without the test having to build it.
      LP_CO_TRY(sink.begin(source.announced.value_or(source.bytes.size())));
      const size_t end = std::min(source.bytes.size(), source.cut_after.value_or(source.bytes.size()));
      // Hands over pieces of at most 4096 bytes. With a cut at 20'000 the sink gets four full
      // pieces, 16'384 bytes, and then one of 3'616.
      for (size_t at = 0; at < end; at += 4096)
        LP_CO_TRY(sink.write(std::string_view(source.bytes).substr(at, std::min<size_t>(4096, end - at))));
      // The error comes after the pieces, so the sink already holds part of the message and the
      // command has to discard it.
      if (source.cut_after) co_return error("The connection to imap.example.com broke off: connection lost");
      co_return Status{};
    };
  }

 private:
  struct Source {
    std::string bytes;
    std::optional<size_t> cut_after;
    std::optional<uint64_t> announced;
  };
  std::mutex mutex_;
  std::map<int64_t, Source> sources_;
  std::atomic<int> fetches_ = 0;
};

// Registers the commands over the fake server and gives them one known message, 7, which exists on
// the server and in the database. Message 8 is in neither place.
class ReadingCommands : public testing::CommandHarness {
 protected:
  void SetUp() override {
    CommandHarness::SetUp();
    register_commands(app_.commands(), server_.fetch());
    server_.put(7, kMessage);
    auto db = state_->db.lock();
    // Only message 7 gets a row, with a stored size of 600 that is far below the limit. Other
    // tests put sources under ids such as 9 without a row, so fetching must also work when no size
    // is stored.
    ASSERT_TRUE(db->execute_batch("INSERT INTO accounts (id, address, kind) VALUES (1, 'me@example.com', 'imap');"
                                  "INSERT INTO messages (id, account_id, date, size) VALUES (7, 1, 0, 600);")
                    .ok());
  }

  static std::string args(const nlohmann::json& value) { return value.dump(); }
  fs::path opened_dir() const { return home_.cache_dir() / "opened-attachments"; }

  FakeServer server_;
};

std::string read_file(const fs::path& p) { return testing::read_file(p); }
mode_t mode_of(const fs::path& p) {
  // Zeroed first, so a failed stat yields mode 0, which matches none of the expected modes. The
  // mask 07777 drops the file type bits and keeps the permissions.
  struct stat info {};
  ::stat(p.c_str(), &info);
  return info.st_mode & 07777;
}

TEST_F(ReadingCommands, OpenLinkHandsOnlyWebAddressesToTheBrowser) {
  struct Case {
    std::string url;
    testing::Answer answer;
    std::string opened;
  };
  // Scheme and host are put in lower case while the path keeps its capitals, and an international
  // host becomes its xn-- form. A blank is encoded in the path but makes the address invalid in
  // the host. Text without a scheme is an invalid address, whereas a valid address with another
  // scheme is refused by the scheme's name, in lower case.
  const Case cases[] = {
      {"  https://example.com/a b  ", resolved("null"), "https://example.com/a%20b"},
      {"HTTPS://EXAMPLE.COM/Path?q=1", resolved("null"), "https://example.com/Path?q=1"},
      {"https://m\u00fcnchen.de/", resolved("null"), "https://xn--mnchen-3ya.de/"},
      {"example.com", rejected("That link is not a valid address."), ""},
      {"", rejected("That link is not a valid address."), ""},
      {"https://exa mple.com/", rejected("That link is not a valid address."), ""},
      {"ftp://example.com/f", rejected("Larkpost does not open \"ftp\" links."), ""},
      {"FILE:///etc/passwd", rejected("Larkpost does not open \"file\" links."), ""},
      {"javascript:alert(1)", rejected("Larkpost does not open \"javascript\" links."), ""},
      {"mailto:a@example.com", rejected("Larkpost does not open \"mailto\" links."), ""},
  };
  for (const Case& c : cases) {
    // The opener's record grows over the cases, so a refusal is recognized by an unchanged count
    // and not by an empty record.
    const size_t before = desktop_.recorded_opener.uris().size();
    EXPECT_EQ(call("open_link", args({{"url", c.url}})), c.answer) << c.url;
    const auto uris = desktop_.recorded_opener.uris();
    if (c.opened.empty()) EXPECT_EQ(uris.size(), before) << c.url;
    else EXPECT_EQ(uris.back(), c.opened) << c.url;
  }
  desktop_.recorded_opener.fail_with("no browser is set");
  EXPECT_EQ(call("open_link", args({{"url", "https://example.com/"}})),
            rejected("Could not open the browser: no browser is set"));
}

TEST_F(ReadingCommands, OpenAttachmentChecksTheTypeOfTheSafeName) {
  struct Case {
    std::string name;
    std::optional<std::string> written;  // the file name opened; nothing when refused
  };
  // The last ending of the cleaned name decides, with both slash and backslash taken as
  // separators. The length 13 keeps the zero byte inside the name: 8 characters, the zero byte,
  // then 4 more. That byte becomes an underscore, so the result ends in .pdf and is opened as
  // such, while invoice.pdf.exe is refused.
  const Case cases[] = {
      {"report.PDF", "report.PDF"},
      {"archive.tar.gz", "archive.tar.gz"},
      {".pdf", ".pdf"},
      {"../../photo.png", "photo.png"},
      {"a\\b/photo.png", "photo.png"},
      {"C:\\Users\\x\\scan.jpg", "scan.jpg"},
      {std::string("evil.exe\0.pdf", 13), "evil.exe_.pdf"},
      {"invoice.pdf.exe", std::nullopt},
      {"page.html", std::nullopt},
      {"README", std::nullopt},
      {"notes.", std::nullopt},
      {"photos/..", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Answer answer = call("open_attachment", args({{"id", 7}, {"index", 0}, {"name", c.name}}));
    if (!c.written) {
      // Nothing usable is left of "photos/..", so the refusal shows the fallback name, which has
      // no ending and is refused for that. The other refused names contain no separator and appear
      // unchanged.
      const std::string shown = c.name == "photos/.." ? "attachment" : c.name;
      EXPECT_EQ(answer, rejected("For your safety Larkpost does not open this kind of file from mail. Save " + shown +
                                 " first if you trust the sender."));
      continue;
    }
    EXPECT_EQ(answer, resolved("null"));
    // Each copy lies in a folder named after message id and attachment index, so attachments with
    // equal names do not overwrite each other.
    const fs::path file = opened_dir() / "7-0" / *c.written;
    EXPECT_EQ(read_file(file), "%PDF one");
    EXPECT_EQ(desktop_.recorded_opener.files().back(), file);
  }
}

TEST_F(ReadingCommands, OpenedCopiesArePrivateAndReplacedOnReopening) {
  ASSERT_EQ(call("open_attachment", args({{"id", 7}, {"index", 1}, {"name", "b.txt"}})), resolved("null"));
  const fs::path file = opened_dir() / "7-1" / "b.txt";
  EXPECT_EQ(read_file(file), "Caf\xe9 ");
  // Folders and file are open to their owner alone; the folders also need the execute bit to be
  // entered.
  EXPECT_EQ(mode_of(opened_dir()), 0700u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);

  // Makes the copy longer than the attachment. If reopening merely wrote over the start of the
  // file, the end of this text would remain and the next comparison would fail.
  std::ofstream(file, std::ios::app) << "a much longer leftover than the attachment";
  ASSERT_EQ(call("open_attachment", args({{"id", 7}, {"index", 1}, {"name", "b.txt"}})), resolved("null"));
  EXPECT_EQ(read_file(file), "Caf\xe9 ");
  EXPECT_EQ(desktop_.recorded_opener.files().size(), 2u);
}

TEST_F(ReadingCommands, OpenAttachmentFailures) {
  // A refused type is answered before any server traffic, also for a message that does not exist.
  EXPECT_EQ(call("open_attachment", args({{"id", 999}, {"index", 0}, {"name", "run.exe"}})).ok, false);
  EXPECT_EQ(server_.fetches(), 0);

  // The message has attachments 0 and 1 only, so this failure appears after a successful fetch,
  // unlike the next one, where the fetch itself fails.
  EXPECT_EQ(call("open_attachment", args({{"id", 7}, {"index", 2}, {"name", "a.pdf"}})),
            rejected("That attachment could not be read."));
  EXPECT_EQ(call("open_attachment", args({{"id", 8}, {"index", 0}, {"name", "a.pdf"}})),
            rejected("This message is no longer on the server."));
  EXPECT_EQ(call("open_attachment", args({{"id", 7}, {"index", -1}, {"name", "a.pdf"}})).ok, false);

  // The attachment can be fetched and written here; what fails is the last step, handing it to a
  // program, and the answer has to name the file.
  desktop_.recorded_opener.fail_with("no program is set up for this kind of file");
  EXPECT_EQ(call("open_attachment", args({{"id", 7}, {"index", 0}, {"name", "a.pdf"}})),
            rejected("No program on this computer opens a.pdf: no program is set up for this kind of file"));

  // A folder in the copy's place cannot be written over.
  fs::create_directories(opened_dir() / "7-1" / "b.txt");
  EXPECT_EQ(call("open_attachment", args({{"id", 7}, {"index", 1}, {"name", "b.txt"}})),
            rejected("Could not write the file: Is a directory"));
}

TEST_F(ReadingCommands, WithoutItsCacheFolderOpeningSaysWhy) {
  // A file where the cache folder belongs: the folder for opened copies cannot be made.
  fs::remove_all(home_.cache_dir());
  // Makes sure the parent folder exists, since the stream on the next line creates a file but no
  // folders.
  fs::create_directories(home_.cache_dir().parent_path());
  std::ofstream(home_.cache_dir()) << "not a folder";
  const auto answer = call("open_attachment", args({{"id", 7}, {"index", 1}, {"name", "b.txt"}}));
  EXPECT_FALSE(answer.ok);
  // The part in parentheses is the system's own wording, so only the text before and after it is
  // compared.
  EXPECT_TRUE(answer.text.starts_with("Larkpost cannot open attachments here: it could not make its folder " +
                                      opened_dir().string() + " ("))
      << answer.text;
  EXPECT_TRUE(answer.text.ends_with("). Save the attachment instead.")) << answer.text;
  EXPECT_TRUE(desktop_.recorded_opener.files().empty());
}

TEST_F(ReadingCommands, MessagesOverTheSizeLimitAreRefusedBeforeFetching) {
  {
    auto db = state_->db.lock();
    // One byte over the limit, in the stored size alone. The server still holds the short message,
    // so a fetch would succeed if the stored size were not checked first.
    ASSERT_TRUE(db->execute("UPDATE messages SET size = ?1 WHERE id = 7", int64_t{kMaxRawMessageBytes} + 1).ok());
  }
  const std::string too_large =
      "This message (105 MB) is too large to download here. Open it in the mail service's web page instead.";
  EXPECT_EQ(call("open_attachment", args({{"id", 7}, {"index", 0}, {"name", "a.pdf"}})), rejected(too_large));
  EXPECT_EQ(call("message_source", args({{"id", 7}})), rejected(too_large));
  EXPECT_EQ(server_.fetches(), 0);
}

// The size the server announces counts as much as the stored one: a message stored with a wrong
// size is refused before any of its bytes are taken.
TEST_F(ReadingCommands, MessagesTheServerAnnouncesOverTheLimitAreRefused) {
  // The stored size stays at 600 and passes the first check, so the refusal can only come from the
  // size given to the sink when the fetch begins.
  server_.announce(7, kMaxRawMessageBytes + 1);
  const std::string too_large =
      "This message (105 MB) is too large to download here. Open it in the mail service's web page instead.";
  const fs::path target = home_.path() / "kept.eml";
  // An existing file at the chosen place shows whether a refused save touches it; its content is
  // compared after all the commands have failed.
  std::ofstream(target) << "kept";
  desktop_.dialog.answer_save(std::optional<std::string>(target.string()));
  EXPECT_EQ(call("save_message", args({{"id", 7}, {"name", "m.eml"}})), rejected(too_large));
  EXPECT_EQ(call("save_attachment", args({{"id", 7}, {"index", 0}, {"name", "a.pdf"}})), rejected(too_large));
  EXPECT_EQ(call("open_attachment", args({{"id", 7}, {"index", 0}, {"name", "a.pdf"}})), rejected(too_large));
  EXPECT_EQ(call("message_source", args({{"id", 7}})), rejected(too_large));
  EXPECT_EQ(read_file(target), "kept");
}

// Saving streams to the chosen file through a new file beside it: a broken fetch or a missing
// attachment leaves the chosen file as it was and nothing else behind, and the message itself
// waits only in a file without a name.
TEST_F(ReadingCommands, TheChosenFileIsReplacedOnlyByACompleteOne) {
  const fs::path folder = home_.path() / "Downloads";
  fs::create_directories(folder);
  const fs::path target = folder / "chosen";
  std::ofstream(target) << "what was there";
  // Lists every entry of the folder, so a temporary file left beside the chosen one would show up.
  auto folder_holds = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  };
  desktop_.dialog.answer_save(std::optional<std::string>(target.string()));

  // Longer than the 20'000 bytes let through below, so the break falls inside the body, after
  // several pieces have already been written.
  const std::string big = "From: a@example.com\r\nSubject: Big\r\n\r\n" + std::string(50'000, 'b') + "\r\n";
  server_.put(9, big);
  server_.cut(9, 20'000);
  const auto broken = rejected("The connection to imap.example.com broke off: connection lost");
  EXPECT_EQ(call("save_message", args({{"id", 9}, {"name", "m.eml"}})), broken);
  // This message has no attachments, but the answer is the broken connection: the fetch has to be
  // complete before its parts are looked at.
  EXPECT_EQ(call("save_attachment", args({{"id", 9}, {"index", 0}, {"name", "a.pdf"}})), broken);
  // The opposite case: message 7 arrives whole, and the failure comes afterwards, when index 5 is
  // not found in it.
  EXPECT_EQ(call("save_attachment", args({{"id", 7}, {"index", 5}, {"name", "a.pdf"}})),
            rejected("That attachment could not be read."));
  EXPECT_EQ(read_file(target), "what was there");
  EXPECT_EQ(folder_holds(), std::vector<std::string>{"chosen"});

  // Putting the source again removes the cut, so the same save that failed before can now succeed.
  server_.put(9, big);
  EXPECT_EQ(call("save_message", args({{"id", 9}, {"name", "m.eml"}})), resolved("true"));
  // Compared inside EXPECT_TRUE, so a failure does not print two texts of 50'000 characters.
  EXPECT_TRUE(read_file(target) == big);
  EXPECT_EQ(call("save_attachment", args({{"id", 7}, {"index", 1}, {"name", "b.txt"}})), resolved("true"));
  EXPECT_EQ(read_file(target), "Caf\xe9 ");
  EXPECT_EQ(folder_holds(), std::vector<std::string>{"chosen"});

  // The bytes of message 7 remain, but only 100 are sent. That ends within the headers of the
  // first part, before the PDF begins.
  server_.cut(7, 100);
  EXPECT_EQ(call("open_attachment", args({{"id", 7}, {"index", 0}, {"name", "a.pdf"}})), broken);
  EXPECT_FALSE(fs::exists(opened_dir() / "7-0" / "a.pdf"));
  std::vector<std::string> opened;
  // Folders may stay behind after the failure; what counts is that no file does, under whatever
  // name. The iterator throws if the top folder is missing, so the failed opening must have
  // created it.
  for (const auto& entry : fs::recursive_directory_iterator(opened_dir()))
    if (!entry.is_directory()) opened.push_back(entry.path().filename().string());
  EXPECT_TRUE(opened.empty());
}

TEST(OpenedAttachmentsSweep, RemovesOnlyCopiesOlderThanHalfAnHour) {
  testing::TempHome home;
  // The time of the last sweep is kept outside this test and may have been set by an earlier one,
  // which would make the first sweep here depend on the order of the tests.
  reset_sweep_clock();
  const int64_t now = 1'800'000'000;
  sweep_opened_attachments(now);  // no folder yet: nothing to do, and no failure
  const fs::path root = home.cache_dir() / "opened-attachments";
  auto entry = [&](const std::string& name, int64_t written) {
    fs::create_directories(root / name);
    std::ofstream(root / name / "f.pdf") << "x";
    // The folder's own time is set, and only after the file is in it, because creating a file
    // inside updates the folder's time and would undo the setting.
    fs::last_write_time(root / name,
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(written))));
  };
  // The first sweep ran at now. The attempt at sweep_at - 1 comes 59 seconds later and is skipped;
  // the one at sweep_at comes after exactly 60 and runs.
  const int64_t sweep_at = now + 60;
  // Ages at the time of the sweep: 1800 seconds is the limit and stays, 1801 is one second over
  // and goes, and the third folder is dated 600 seconds ahead.
  entry("1-0", sweep_at - 1800);
  entry("2-0", sweep_at - 1801);
  entry("3-0", sweep_at + 600);
  sweep_opened_attachments(sweep_at - 1);  // within a minute of the last sweep: nothing happens
  EXPECT_TRUE(fs::exists(root / "2-0"));
  sweep_opened_attachments(sweep_at);
  EXPECT_FALSE(fs::exists(root / "2-0"));
  EXPECT_TRUE(fs::exists(root / "1-0"));  // exactly half an hour old stays
  EXPECT_TRUE(fs::exists(root / "3-0"));  // written in the future stays
}

TEST_F(ReadingCommands, PickedFilesAreRecordedCheckedAndOpened) {
  EXPECT_EQ(call("pick_attachments"), resolved("[]"));  // cancelled

  const fs::path a = home_.path() / "a.pdf", b = home_.path() / "B file.txt";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  desktop_.dialog.answer_pick(std::optional<std::vector<std::string>>({a.string(), b.string()}));
  EXPECT_EQ(call("pick_attachments"), resolved(nlohmann::json({a.string(), b.string()}).dump()));
  {
    // Sets both times far into the past, so that the next pick shows whether choosing a file again
    // renews its time.
    auto db = state_->db.lock();
    ASSERT_TRUE(db->execute("UPDATE picked_files SET picked_at = 5").ok());
  }
  desktop_.dialog.answer_pick(std::optional<std::vector<std::string>>({a.string()}));
  ASSERT_TRUE(call("pick_attachments").ok);
  {
    auto db = state_->db.lock();
    // Only a.pdf was picked again, so only its time may have moved. "B file.txt" comes first
    // because SQLite compares text by bytes by default, and capital B (0x42) sorts before small a
    // (0x61).
    auto rows = db->query_all("SELECT path, picked_at > 5 FROM picked_files ORDER BY path",
                              [](const db::Row& r) { return std::make_pair(r.text(0), r.boolean(1)); });
    EXPECT_EQ(rows.value(), (std::vector<std::pair<std::string, bool>>{{b.string(), false}, {a.string(), true}}));
  }

  EXPECT_EQ(call("open_picked_file", args({{"path", a.string()}})), resolved("null"));
  // The record holds exactly one file, so picking alone has opened nothing.
  EXPECT_EQ(desktop_.recorded_opener.files(), std::vector<fs::path>{a});

  const std::string not_attached = "Only files you attached can be opened.";
  EXPECT_EQ(call("open_picked_file", args({{"path", (home_.path() / "A.PDF").string()}})), rejected(not_attached));
  // The double slash leads to the same file on disk, yet it is refused: the path must be spelled
  // exactly as it was recorded when picked.
  EXPECT_EQ(call("open_picked_file", args({{"path", home_.path().string() + "//a.pdf"}})), rejected(not_attached));

  const std::string moved = "That file is no longer where it was when you attached it.";
  // The path is still on record, so this gets past the check for attached files and fails at the
  // next one, that the file exists. The folder put in its place below fails there too, as it is no
  // regular file.
  fs::remove(b);
  EXPECT_EQ(call("open_picked_file", args({{"path", b.string()}})), rejected(moved));
  fs::create_directory(b);
  EXPECT_EQ(call("open_picked_file", args({{"path", b.string()}})), rejected(moved));

  desktop_.recorded_opener.fail_with("no program is set up for this kind of file");
  EXPECT_EQ(call("open_picked_file", args({{"path", a.string()}})),
            rejected("No program on this computer opens that file: no program is set up for this kind of file"));
}

TEST_F(ReadingCommands, SavingWritesWhatTheUserChose) {
  // A cancelled dialog answers false and fetches nothing.
  EXPECT_EQ(call("save_attachment", args({{"id", 7}, {"index", 0}, {"name", "a.pdf"}})), resolved("false"));
  EXPECT_EQ(call("save_message", args({{"id", 7}, {"name", "m.eml"}})), resolved("false"));
  EXPECT_EQ(server_.fetches(), 0);

  const fs::path target = home_.path() / "saved";
  std::ofstream(target) << "an older, much longer file that the save must replace completely";
  desktop_.dialog.answer_save(std::optional<std::string>(target.string()));
  // Both kinds of separator are cut away, which leaves q1.pdf as the suggested name. It does not
  // decide where the file goes, since the dialog's answer does.
  EXPECT_EQ(call("save_attachment", args({{"id", 7}, {"index", 0}, {"name", "reports/2024\\q1.pdf"}})),
            resolved("true"));
  EXPECT_EQ(read_file(target), "%PDF one");
  // The dialog comes before the fetch, so even this failing save adds a suggestion to the list
  // below, "file" for the empty name.
  EXPECT_EQ(call("save_attachment", args({{"id", 7}, {"index", 2}, {"name", ""}})),
            rejected("That attachment could not be read."));

  // Contains a raw 8-bit byte and a bare line feed; the saved file must hold both unchanged,
  // without re-encoding or repaired line ends.
  const std::string source = "From: a@example.com\r\nSubject: 8-bit\r\n\r\nCaf\xe9\r\nbare\nline\r\n";
  server_.put(9, source);
  EXPECT_EQ(call("save_message", args({{"id", 9}, {"name", "x/.."}})), resolved("true"));
  EXPECT_EQ(read_file(target), source);
  // One suggestion per dialog in order of the calls, including the two cancelled ones at the
  // start. "x/.." cleans to nothing and becomes "file", like the empty name.
  EXPECT_EQ(desktop_.dialog.suggested_names(), (std::vector<std::string>{"a.pdf", "m.eml", "q1.pdf", "file", "file"}));

  // The folder of the chosen path does not exist, and saving reports that instead of creating it.
  desktop_.dialog.answer_save(std::optional<std::string>((home_.path() / "missing" / "x").string()));
  EXPECT_EQ(call("save_message", args({{"id", 9}, {"name", "m.eml"}})),
            rejected("Could not save the file: No such file or directory"));
  // An error of the dialog itself is passed on as it is and not taken for a cancelled choice,
  // which would answer false.
  desktop_.dialog.answer_save(error("The blocking task failed."));
  EXPECT_EQ(call("save_message", args({{"id", 9}, {"name", "m.eml"}})), rejected("The blocking task failed."));
}

TEST_F(ReadingCommands, MessageSourceShowsAtMostAMillionBytes) {
  const std::string notice = "\n\n[The message is longer than this. Save it as a file to see all of it.]";
  struct Case {
    std::string source;
    std::string text;
  };
  // Exactly 1'000'000 bytes are shown without the notice, and one more brings it. In the third
  // case the limit falls after the first of two bytes, 999'999 + 1, in the fourth after the second
  // of three, 999'998 + 2. In the last, FF and FE count separately, while E2 82 is one broken
  // start and the A after it survives.
  const Case cases[] = {
      {std::string(1'000'000, 'a'), std::string(1'000'000, 'a')},
      {std::string(1'000'001, 'a'), std::string(1'000'000, 'a') + notice},
      // A character that the limit splits ends the text as one replacement character.
      {std::string(999'999, 'a') + "\u00e9tail", std::string(999'999, 'a') + "\ufffd" + notice},
      {std::string(999'998, 'a') + "\u20actail", std::string(999'998, 'a') + "\ufffd" + notice},
      // One replacement per ill-formed subpart: a lead byte with the continuation it began counts once.
      {"Caf\xe9 \xff\xfe \xe2\x82\x41", "Caf\ufffd \ufffd\ufffd \ufffdA"},
  };
  int64_t id = 100;
  for (const Case& c : cases) {
    // A new id for each case, from 101 on, so no case can see the source of another.
    server_.put(++id, c.source);
    testing::Answer answer = call("message_source", args({{"id", id}}));
    ASSERT_TRUE(answer.ok) << answer.text;
    // The answer is a JSON string, so it is parsed before comparing. EXPECT_TRUE keeps a failure
    // from printing a million characters.
    EXPECT_TRUE(nlohmann::json::parse(answer.text).get<std::string>() == c.text) << id;
  }
}

}  // namespace
}  // namespace larkpost::actions
