/*
 * Feeds literal text to the version parser, the notes cleaner and the update decision, with no
 * network or application behind them. Unusable input has to come back as an empty optional rather
 * than an error.
 */
#include "updates/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace larkpost::updates {
namespace {

TEST(ParseVersion, ReadsThreeNumbersAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> want;
  };
  // Repeated lower-case "v", outer whitespace and a plus before digits are accepted; a minus or a
  // lone plus is not. 4294967295 is the largest 32-bit value, and one more is refused instead of
  // wrapping to 0.
  const Case cases[] = {
      {"v1.2.3", VersionTriple{1, 2, 3}},
      {"vv1.2.3", VersionTriple{1, 2, 3}},
      {" 0.1.12 \n", VersionTriple{0, 1, 12}},
      {"1.+2.3", VersionTriple{1, 2, 3}},
      {"4294967295.0.0", VersionTriple{4294967295u, 0, 0}},
      {"1.2", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1.2.3+build", std::nullopt},
      {"V1.2.3", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"1.+.3", std::nullopt},
      {"4294967296.0.0", std::nullopt},
      {"1..3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(CleanUpdateNotes, DropsControlsWithoutCountingThemAndCutsAtTheLimit) {
  // Newline, tab, DEL and the two-byte control U+0085 vanish with no space put in their place.
  EXPECT_EQ(clean_update_notes("two\nlines\tand\x7f C1\xc2\x85!", 300), "twolinesand C1!");
  EXPECT_EQ(clean_update_notes(std::string(400, 'a'), 300), std::string(300, 'a'));
  // Characters, not bytes: three two-byte letters stay whole.
  EXPECT_EQ(clean_update_notes("\n\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST(DecideUpdate, OffersOnlyANewerReadableRelease) {
  auto newer = decide_update(R"({"version":"v0.1.13","notes":"Faster sync.","extra":{"a":1}})", "0.1.12", "appimage");
  ASSERT_TRUE(newer);
  EXPECT_EQ(to_json(*newer).dump(),
            R"({"version":"0.1.13","notes":"Faster sync.","how":"install","package":"appimage"})");

  auto without_notes = decide_update(R"({"version":"1.0.0"})", "0.1.12", "deb");
  ASSERT_TRUE(without_notes);
  EXPECT_EQ(without_notes->notes, "");
  EXPECT_EQ(without_notes->how, "system");
  // With "appimage" and "deb" above, this covers the three answers: install, system and download.
  EXPECT_EQ(decide_update(R"({"version":"1.0.0"})", "0.1.12", "")->how, "download");

  // 0.1.9 is older because 9 < 12 as numbers, although it would sort after 0.1.12 as text.
  for (const char* none : {
           R"({"version":"0.1.12"})",                   // the running version
           R"({"version":"0.1.9"})",                    // older
           R"({"version":"0.2.0-beta"})",               // a pre-release
           R"({"version":"0.2.0","version":"0.3.0"})",  // a repeated key
           R"({"version":"0.2.0","notes":"a","notes":"b"})",
           R"({"version":2})",  // not text
           R"({"version":"0.2.0","notes":null})",
           R"({"notes":"no version"})",
           R"(["0.2.0"])",
           "{not json",
       })
    EXPECT_FALSE(decide_update(none, "0.1.12", "appimage")) << none;
  // With no readable running version there is nothing to compare, so even 9.9.9 is not offered.
  EXPECT_FALSE(decide_update(R"({"version":"9.9.9"})", "unreadable", "appimage"));
}

}  // namespace
}  // namespace larkpost::updates
