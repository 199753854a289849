// Application information (with a stand-in font program on PATH) and the start-up timing report.
#include "support/command_harness.h"

#include "app/build_settings.h"
#include "db/schema.h"
#include "program/all_commands.h"
#include "program/app_info.h"
#include "program/timing.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace larkpost::testing {
namespace {

// Covers how the desktop's font setting becomes a family name and a light flag, how the app_info
// answer carries them, and how readiness is reported. The font tests move from plain parsing, to a
// fake gsettings found through PATH, to a reading made ahead on another thread. The fixture builds
// the whole expected JSON as text, so key order matters as much as the values.
TEST(DesktopFontSetting, FamilyAndLightWeight) {
  struct Case {
    std::string output, family;
    bool light;
  };
  // The size and trailing style words are stripped: 'Fira Sans Condensed Light 10' loses 10, Light
  // and Condensed, and Light sets the flag. Thin and Extra-Light set it too. A lone 'Bold' stays
  // as the family, since nothing would be left without it.
  const std::vector<Case> cases = {
      {"'Cantarell 11'\n", "Cantarell", false},
      {"'Noto Sans Light 10'\n", "Noto Sans", true},
      {"'Source Sans Pro Semi-Bold Italic 12'", "Source Sans Pro", false},
      {"'Ubuntu Thin 11'", "Ubuntu", true},
      {"'Bold'", "Bold", false},
      {"'Fira Sans Condensed Light 10'", "Fira Sans", true},
      {"'Inter Extra-Light 10.5'", "Inter", true},
      {"'Font \"Q\" (v2.1) Sans 9'", "Font Q v21 Sans", false},
      {"'\xE6\x80\x9D\xE6\xBA\x90\xE9\xBB\x91\xE4\xBD\x93 CN Medium 11'",
       "\xE6\x80\x9D\xE6\xBA\x90\xE9\xBB\x91\xE4\xBD\x93 CN", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    auto font = parse_font_setting(c.output);
    EXPECT_EQ(font.family, c.family) << c.output;
    EXPECT_EQ(font.light, c.light) << c.output;
  }
  // Accented letters, hyphens and spaces stay. The dot, the exclamation mark and the byte FF,
  // which is not valid UTF-8, are dropped, so 2.0 becomes 20.
  EXPECT_EQ(clean_font_family_name("D\xC3\xA9j\xC3\xA0 Vu-Sans 2.0!\xFF"), "D\xC3\xA9j\xC3\xA0 Vu-Sans 20");
}

class AppInfoTest : public CommandHarness {
 protected:
  AppInfoTest() { register_program_commands(app_.commands()); }

  // Puts a stand-in "gsettings" that prints `output` alone on PATH.
  void font_program_prints(const std::string& output) {
    const auto bin = home_.path() / "bin";
    std::filesystem::create_directories(bin);
    // The script prints output inside double quotes, so the single quotes around a font name come
    // out unchanged. The temporary stream closes at the end of this statement, before the file is
    // made executable.
    std::ofstream(bin / "gsettings") << "#!/bin/sh\nprintf '%s\\n' \"" << output << "\"\nexit 1\n";
    std::filesystem::permissions(bin / "gsettings", std::filesystem::perms::owner_all);
    // PATH holds this directory alone, so a gsettings installed on the machine cannot answer. The
    // script still starts because it names its shell by full path.
    path_.emplace("PATH", bin.string());
  }
  // What the build was configured with (empty in a default build) goes out as it is.
  std::string expected(const std::string& font, bool light) {
    const OutsideLinks links = outside_links();
    // The answer tells only whether an address is configured, not which one.
    auto flag = [](std::string_view address) { return address.empty() ? "false" : "true"; };
    // The version and cipher are literals, so a change to either has to be repeated here. Values
    // go in without JSON escaping.
    return R"({"version":"0.1.12","schemaVersion":)" + std::to_string(db::kSchemaVersion) + R"(,"dataDir":")" +
           home_.data_dir().string() + R"(","cipher":"4.5.5 community","systemFont":")" + font +
           R"(","systemFontLight":)" + (light ? "true" : "false") + R"(,"package":")" +
           std::string(platform_package().kind) + R"(","updateCheck":)" + flag(manifest_address()) +
           R"(,"usageCount":)" + flag(usage_count_address()) + R"(,"links":{"home":")" + std::string(links.home) +
           R"(","code":")" + std::string(links.code) + R"(","changelog":")" + std::string(links.changelog) +
           R"(","download":")" + std::string(links.download) + R"(","privacy":")" + std::string(links.privacy) +
           R"(","sponsor":")" + std::string(links.sponsor) + R"("}})";
  }
  // Kept in the fixture so that the changed PATH outlasts the helper that set it and covers the
  // later calls.
  std::optional<ScopedEnv> path_;
};

TEST_F(AppInfoTest, AnswersTheRecordWithTheDesktopFont) {
  font_program_prints("'Noto Sans Light 10'");  // also exits with a failure status, which does not matter
  EXPECT_EQ(call("app_info"), resolved(expected("Noto Sans", true)));
}

TEST_F(AppInfoTest, NoFontProgramLeavesTheFontEmpty) {
  path_.emplace("PATH", (home_.path() / "nowhere").string());
  EXPECT_EQ(call("app_info"), resolved(expected("", false)));
}

TEST_F(AppInfoTest, FailsOnlyWhenTheSchemaVersionCannotBeRead) {
  path_.emplace("PATH", (home_.path() / "nowhere").string());
  // A default Connection has no database open, so the schema version cannot be queried. The
  // missing font program is not the cause, as the test above shows.
  auto closed = std::make_shared<AppState>(db::DbHandle(db::Connection()), runtime_.executor());
  app_.set_state(closed);
  auto answer = call("app_info");
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.text.empty());
}

TEST(DesktopFontReading, FirstTakeGetsTheReadingMadeAheadLaterOnesReadAgain) {
  // read runs on both the helper thread and the test thread, so the list needs a lock.
  std::mutex mutex;
  std::vector<std::thread::id> readers;
  auto read = [&] {
    std::lock_guard g(mutex);
    readers.push_back(std::this_thread::get_id());
    // The number in the name tells which reading an answer came from.
    return DesktopFont{"Cantarell " + std::to_string(readers.size()), false};
  };
  DesktopFontReading ahead(read);
  ahead.start();
  // A second start must not read again; the count of two readings below proves it.
  ahead.start();
  EXPECT_EQ(ahead.take().family, "Cantarell 1");
  // The first take used up the early reading, so this one reads on the calling thread.
  EXPECT_EQ(ahead.take().family, "Cantarell 2");
  ASSERT_EQ(readers.size(), 2u);
  EXPECT_NE(readers[0], std::this_thread::get_id());
  EXPECT_EQ(readers[1], std::this_thread::get_id());

  DesktopFontReading never_started(read);
  // Without start, take reads for itself. The list is shared with the object above, so this is
  // reading number 3.
  EXPECT_EQ(never_started.take().family, "Cantarell 3");
}

TEST(MarkReady, ReportsOnceAndEndsTheProgramOnExit) {
  Runtime runtime(1, 1);
  platform::MemoryKeyring keyring;
  RecordingDesktop desktop;
  App app(runtime, keyring, desktop);
  record_start_instant();
  {
    // Removes the variable, so a value set in the developer's own environment cannot cause a
    // report.
    ScopedEnv unset("LARKPOST_TIMING", std::nullopt);
    ReadyReport report;
    ::testing::internal::CaptureStderr();
    report.mark_ready(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  {
    ScopedEnv on("LARKPOST_TIMING", "1");
    ReadyReport report;
    ::testing::internal::CaptureStderr();
    report.mark_ready(app);
    // The repeated call must add nothing, which the single newline below confirms.
    report.mark_ready(app);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(written.starts_with("larkpost-ready-ms ")) << written;
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
    EXPECT_EQ(desktop.quit_requests, 0);
  }
  {
    ScopedEnv exit("LARKPOST_TIMING", "exit");
    ReadyReport report;
    ::testing::internal::CaptureStderr();
    report.mark_ready(app);
    ::testing::internal::GetCapturedStderr();
    // With "exit" the quit request reaches the recording desktop, which counts it while the test
    // process runs on.
    EXPECT_EQ(desktop.quit_requests, 1);
  }
}

}  // namespace
}  // namespace larkpost::testing
