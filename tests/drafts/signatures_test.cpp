// Signatures and each account's defaults, driven through the dispatcher as the page calls them.
#include "drafts/commands.h"
#include "net/base64.h"
#include "store/mail_fixture.h"
#include "support/command_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace larkpost::drafts {
namespace {

using testing::Answer;
using testing::rejected;
using testing::resolved;

// A canonical base64 PNG data URL of exactly `length` characters (a multiple of 4 past the prefix).
std::string png_url(size_t length) {
  // The prefix is 22 characters long. For a length of 399,998 that leaves 399,976 characters, so
  // 99,994 groups of four, made from 299,982 bytes. Because the byte count is a multiple of three,
  // the encoding has no padding and the URL comes out at exactly the length asked for. The
  // division would round down any other length.
  const std::string prefix = "data:image/png;base64,";
  return prefix + net::base64_encode(std::string((length - prefix.size()) / 4 * 3, 'p'));
}

class SignaturesTest : public ::testing::Test, public testing::MailFixture {
 protected:
  // The fixture bases are constructed before this body runs, so app() can be used here, and the
  // commands are registered before a test calls one by name.
  SignaturesTest() { register_commands(app().commands()); }

  Answer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    return testing::PendingCall(app(), name, args.dump()).wait();
  }
  Answer save(nlohmann::json signature) { return call("save_signature", {{"signature", std::move(signature)}}); }
  // A successful save answers with the id as decimal text. A failed one is recorded and gives 0,
  // so the test goes on instead of throwing while it parses an error text as a number.
  int64_t saved(nlohmann::json signature) {
    Answer answer = save(std::move(signature));
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.ok ? std::stoll(answer.text) : 0;
  }
  nlohmann::json listed() { return nlohmann::json::parse(call("list_signatures").text); }
};

TEST_F(SignaturesTest, RoundTripThroughTheDispatcher) {
  const int64_t id = saved({{"id", 0}, {"name", " Work "}, {"html", "<p>Hi<script>x()</script></p>"}});
  // Saving under an existing id replaces that row and returns the same id. The layout asks for a
  // picture that is not there, which the comparison below relies on.
  EXPECT_EQ(saved({{"id", id}, {"name", " Work "}, {"html", "<p>Regards</p>"}, {"layout", "left"}}), id);
  saved({{"name", "Bravo"}, {"html", ""}});
  saved({{"name", "alpha"}, {"html", ""}});
  // Parsing sorts the keys of each object, so comparing the dumps does not depend on the order in
  // which the command writes its fields.
  const auto all = listed();
  ASSERT_EQ(all.size(), 3u);
  // "alpha" before "Bravo" shows that the order ignores case, as a plain byte order would put the
  // capital B first. The stored leading space puts " Work " ahead of both.
  EXPECT_EQ(all[1]["name"], "alpha");
  EXPECT_EQ(all[2]["name"], "Bravo");
  // Stored with the spaces around the name; a layout without a picture is plain text.
  EXPECT_EQ(
      all[0].dump(),
      nlohmann::json({{"id", id}, {"name", " Work "}, {"html", "<p>Regards</p>"}, {"layout", "text"}, {"image", ""}})
          .dump());
  auto db = lock();
  EXPECT_EQ(db->query_row(
                  "SELECT plain FROM signatures WHERE id = ?1", [](const db::Row& r) { return r.text(0); }, id)
                .value(),
            "Regards");
}

TEST_F(SignaturesTest, RefusedSavesStoreNothing) {
  const std::string type_text = "The picture must be a PNG, JPEG or GIF image.";
  const std::string size_text = "The picture is too large. Choose a smaller one.";
  struct Case {
    nlohmann::json signature;
    std::string text;
  };
  // Each row breaks one rule: a blank name, a type outside the list, a type in capitals, a
  // character outside the base64 alphabet, and a URL of 400,002 characters. The last one is
  // refused although its layout is "text".
  const std::vector<Case> cases = {
      {{{"name", " \t "}, {"html", "x"}}, "Give the signature a name."},
      {{{"name", "a"}, {"html", "x"}, {"image", "data:image/webp;base64,AAAA"}}, type_text},
      {{{"name", "a"}, {"html", "x"}, {"image", "data:IMAGE/PNG;base64,AAAA"}}, type_text},
      {{{"name", "a"}, {"html", "x"}, {"image", "data:image/png;base64,A*AA"}}, type_text},
      {{{"name", "a"}, {"html", "x"}, {"layout", "text"}, {"image", png_url(400'002)}}, size_text},
  };
  // The message is cut to 80 characters so that a failure does not print the whole oversized
  // picture.
  for (const auto& c : cases) EXPECT_EQ(save(c.signature), rejected(c.text)) << c.signature.dump().substr(0, 80);
  EXPECT_TRUE(listed().empty());
}

TEST_F(SignaturesTest, ThePictureDecidesTheLayout) {
  const std::string picture = png_url(399'998);
  struct Case {
    std::string layout, image, stored;
  };
  // A picture is stored even when the layout does not show it, and an unknown layout such as
  // "right" becomes "text". Without a picture, "left" becomes "text" too.
  const std::vector<Case> cases = {
      {"left", picture, "left"},  {"above", picture, "above"}, {"text", picture, "text"},
      {"right", picture, "text"}, {"left", "", "text"},        {"", "", "text"},
  };
  for (const auto& c : cases) {
    const int64_t id = saved({{"name", "s"}, {"html", ""}, {"layout", c.layout}, {"image", c.image}});
    // The handle lives for one pass only, so it is gone before the next save goes through the
    // dispatcher.
    auto db = lock();
    auto row = db->query_row(
                     "SELECT layout, length(image) FROM signatures WHERE id = ?1",
                     [](const db::Row& r) { return std::pair(r.text(0), r.int64(1)); }, id)
                   .value();
    EXPECT_EQ(row, std::pair(c.stored, static_cast<int64_t>(c.image.size()))) << c.layout;
  }
}

TEST_F(SignaturesTest, SavingADeletedSignatureStoresItAsNew) {
  const int64_t id = saved({{"name", "Old"}, {"html", "a"}});
  const int64_t other = saved({{"name", "Other"}, {"html", "a"}});
  EXPECT_EQ(call("delete_signature", {{"id", id}}), resolved("null"));
  // Deleting an id that is already gone succeeds just like the first time.
  EXPECT_EQ(call("delete_signature", {{"id", id}}), resolved("null"));
  // The stale id neither comes back nor lands on the other row: the save gets a third id and keeps
  // its content.
  const int64_t again = saved({{"id", id}, {"name", "Kept"}, {"html", "b"}});
  EXPECT_NE(again, id);
  EXPECT_NE(again, other);
  const auto all = listed();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], again);
  EXPECT_EQ(all[0]["name"], "Kept");
}

TEST_F(SignaturesTest, DefaultsPerAccount) {
  const int64_t home = account("home@x.org");
  const int64_t work = account("work@x.org");
  const int64_t a = saved({{"name", "A"}, {"html", ""}});
  const int64_t b = saved({{"name", "B"}, {"html", ""}});
  auto set = [&](nlohmann::json defaults) { return call("set_signature_defaults", {{"defaults", defaults}}); };
  EXPECT_EQ(set({{"accountId", home}, {"newId", a}, {"replyId", a}}), resolved("null"));
  // The second call for the same account replaces the first, so the reply default moves from A to
  // B.
  EXPECT_EQ(set({{"accountId", home}, {"newId", a}, {"replyId", b}}), resolved("null"));
  EXPECT_EQ(set({{"accountId", work}, {"newId", b}}), resolved("null"));
  EXPECT_EQ(set({{"accountId", 999}, {"newId", a}}), rejected("This account no longer exists."));
  // Both refused calls must leave the stored defaults alone; the work account's reply default is
  // still null at the end.
  EXPECT_EQ(set({{"accountId", work}, {"replyId", 999}}), rejected("This signature no longer exists."));

  // Deleting A clears it only where it was the default: the home account loses its default for new
  // mail but keeps B for replies.
  EXPECT_EQ(call("delete_signature", {{"id", a}}), resolved("null"));
  auto defaults = nlohmann::json::parse(call("signature_defaults").text);
  // Sorting by account id makes the comparison independent of the order in which the command lists
  // the accounts.
  std::sort(defaults.begin(), defaults.end(), [](auto& x, auto& y) { return x["accountId"] < y["accountId"]; });
  EXPECT_EQ(defaults.dump(), nlohmann::json::array({{{"accountId", home}, {"newId", nullptr}, {"replyId", b}},
                                                    {{"accountId", work}, {"newId", b}, {"replyId", nullptr}}})
                                 .dump());
}

}  // namespace
}  // namespace larkpost::drafts
