// The parts of the shell that need no display: the served page files and their policy, which
// addresses the web view may load, the link rules' refusals and what closing the window does.
#include "config/app_context.h"
#include "db/database.h"
#include "db/settings.h"
#include "program/shell/close_to_tray.h"
#include "program/shell/links.h"
#include "program/shell/page_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

namespace larkpost {
namespace {

using shell::Navigation;

// Builds a policy source from raw bytes in the form the script-src list uses, quotes included:
// 'sha256-<base64>'. The test below recomputes digests with it to compare them with the ones the
// context already holds.
std::string sha256_source(std::span<const unsigned char> bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  // Base64 turns each started group of 3 bytes into 4 characters: the 32-byte digest gives 4 *
  // ((32 + 2) / 3) = 4 * 11 = 44. EVP_EncodeBlock also writes a NUL after them, which lands on the
  // string's own terminator, so the size must be exact.
  std::string b64(4 * ((digest.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + b64 + "'";
}

TEST(PageFiles, PagesCarryThePolicyWithTheScriptDigestsAndOtherFilesDoNot) {
  const auto context = config::build_app_context();
  // With an empty list the loop below would check nothing and still pass.
  ASSERT_FALSE(context.script_hashes.empty());
  // Every digest in the policy is the digest of one of the embedded script modules.
  for (auto hash : context.script_hashes) {
    bool matched = false;
    // The context does not say which module a digest belongs to, so each one is compared with the
    // scripts in turn until one matches.
    for (const auto& asset : context.assets) {
      if (asset.path.ends_with(".js") && sha256_source(asset.bytes) == hash) matched = true;
    }
    EXPECT_TRUE(matched) << hash;
  }

  auto index = shell::page_file(context, "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->media_type, "text/html");
  // The expected header is spelled out by joining the base policy, 'self' and the digests in the
  // context's order, so a change of order or spacing in page_file fails here too.
  std::string expected(config::kContentSecurityPolicy);
  expected += "; script-src 'self'";
  for (auto hash : context.script_hashes) {
    expected += ' ';
    expected += hash;
  }
  EXPECT_EQ(index->security_policy, expected);
  EXPECT_EQ(std::string(index->bytes.begin(), index->bytes.end()).substr(0, 15), "<!doctype html>");
  // Comparing data pointers, not contents, shows that "/" and "/index.html" serve the very same
  // embedded bytes.
  EXPECT_EQ(shell::page_file(context, "/index.html")->bytes.data(), index->bytes.data());

  for (const auto& asset : context.assets) {
    auto file = shell::page_file(context, asset.path);
    ASSERT_TRUE(file) << asset.path;
    // An .html file must carry a policy and a file of another type must have none at all, not
    // merely an empty one.
    EXPECT_EQ(file->security_policy.has_value(), asset.path.ends_with(".html")) << asset.path;
  }
  EXPECT_FALSE(shell::page_file(context, "/missing.js"));
  // A path is not normalised before the lookup: "/../index.html" does not become "/index.html",
  // and an empty path does not count as "/".
  EXPECT_FALSE(shell::page_file(context, "/../index.html"));
  EXPECT_FALSE(shell::page_file(context, ""));
}

TEST(PageFiles, BasePolicyAndWindow) {
  const auto context = config::build_app_context();
  // Pins the length of the base policy, so an edit that adds or drops even one character has to be
  // made here as well.
  EXPECT_EQ(context.config.content_security_policy.size(), 143u);
  const auto& window = context.config.main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Larkpost");
  EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(1200, 760));
  EXPECT_EQ(std::make_pair(window.min_width, window.min_height), std::make_pair(900, 600));
  // The window is configured hidden, so showing it is a separate step at start.
  EXPECT_FALSE(window.visible);
  EXPECT_FALSE(context.tray_icon.empty());
  EXPECT_FALSE(context.window_icon.empty());
}

TEST(PageFiles, MediaTypes) {
  // A path without an ending falls back to application/octet-stream; the other rows depend on the
  // ending alone, not on the folder or the name.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},        {"/assets/index-x.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"}, {"/assets/a.woff2", "font/woff2"},
      {"/assets/logo.png", "image/png"},   {"/assets/no-ending", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(shell::media_type_for(path), type) << path;
}

TEST(Navigation, OnlyOwnPagesLoadAndNothingElseLeavesThroughTheView) {
  // The origin has no slash at its end. Two refused addresses below begin with exactly this text,
  // followed by ".example.com" or "@example.com", so comparing the bare prefix would let other
  // hosts in.
  const std::string origin = "larkpost://localhost";
  struct Case {
    const char* uri;
    bool new_window;
    Navigation expected;
  };
  // The same index page loads in the view but is refused as a new window, so new_window outweighs
  // a matching origin. The bare origin without a path is refused too.
  const Case cases[] = {
      {"larkpost://localhost/index.html", false, Navigation::load},
      {"larkpost://localhost/link.html#https%3A%2F%2Fexample.com", false, Navigation::load},
      {"about:srcdoc", false, Navigation::load},
      {"about:blank", false, Navigation::load},
      {"larkpost://localhost/index.html", true, Navigation::refuse},
      {"larkpost://localhost.example.com/index.html", false, Navigation::refuse},
      {"larkpost://localhost@example.com/index.html", false, Navigation::refuse},
      {"larkpost://localhost", false, Navigation::refuse},
      // A followed link or a new window never opens anything: links leave through the page alone.
      {"https://example.com/", false, Navigation::refuse},
      {"https://example.com/", true, Navigation::refuse},
      {"file:///etc/passwd", false, Navigation::refuse},
      {"mailto:someone@example.com", false, Navigation::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::judge_navigation(origin, c.uri, c.new_window), c.expected)
        << c.uri << " new_window=" << c.new_window;
  }
}

TEST(ContextMenu, OnlyTheEditingEntriesStayWithSeparatorsBetweenThem) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  // A separator reports NO_ACTION as its stock action, so that value stands for separators both in
  // this list and in the result. Once the unwanted entries go, a separator leads, two meet between
  // Copy and Paste, and one trails; a single one between the two entries must remain.
  const WebKitContextMenuAction actions[] = {
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
  };
  // Separators need their own constructor, so NO_ACTION is translated here instead of being passed
  // on as a stock action.
  for (auto action : actions) {
    webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  shell::trim_context_menu(menu);
  std::vector<int> left;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    left.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(node->data)));
  }
  EXPECT_EQ(left, (std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
                                    WEBKIT_CONTEXT_MENU_ACTION_PASTE}));
  g_object_unref(menu);

  // A menu with no editing entry must end up with zero items, without a stray separator.
  WebKitContextMenu* page_only = webkit_context_menu_new();
  webkit_context_menu_append(page_only,
                             webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
  shell::trim_context_menu(page_only);
  EXPECT_EQ(webkit_context_menu_get_n_items(page_only), 0u);
  g_object_unref(page_only);
}

// Gives each test a new database in a temporary folder, so settings such as the shown notice do
// not carry over from one test to the next.
class CloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::open_database(dir_ / "larkpost.db", std::string(64, 'a'));
    ASSERT_TRUE(conn) << conn.error();
    state_ = std::make_unique<AppState>(db::DbHandle(std::move(conn).value()), runtime_.executor());
  }
  void set(const std::string& key, const std::string& value) {
    // The lock lasts for this one write and is released on return, before the test goes on to
    // decide_close.
    auto conn = state_->db.lock();
    ASSERT_TRUE(db::write_setting(*conn, key, value));
  }
  // An empty optional means the setting was never written; a failed read throws from value() and
  // fails the test.
  std::optional<std::string> get(const std::string& key) {
    auto conn = state_->db.lock();
    return db::read_setting(*conn, key).value();
  }

  // Members are destroyed in reverse order: the state goes before the runtime whose executor it
  // was given, and the folder with the database file goes last.
  testing::TempDir dir_;
  Runtime runtime_{1, 1};
  std::unique_ptr<AppState> state_;
};

TEST_F(CloseTest, FirstCloseWithATrayHidesAndShowsTheNoticeOnce) {
  state_->has_tray = true;
  auto first = shell::decide_close(*state_);
  EXPECT_TRUE(first.hide_to_tray);
  EXPECT_TRUE(first.show_notice);
  // The first decision records in the settings that the notice was shown, and the second call
  // finds it there. Deciding therefore has a side effect and must happen once per close.
  EXPECT_EQ(get("tray_hint_shown"), "yes");
  auto second = shell::decide_close(*state_);
  EXPECT_TRUE(second.hide_to_tray);
  EXPECT_FALSE(second.show_notice);
}

TEST_F(CloseTest, CloseToTrayOffOrNoTrayClosesTheWindow) {
  struct Case {
    bool has_tray;
    std::optional<std::string> close_to_tray;
    bool hides;
  };
  // Just the exact text "off" turns hiding off: "Off" with a capital still hides. Without a tray
  // the window closes even when the setting is "on", since nothing could bring it back.
  const Case cases[] = {
      {true, "off", false}, {false, std::nullopt, false}, {false, "on", false}, {true, "Off", true}, {true, "on", true},
  };
  for (const auto& c : cases) {
    state_->has_tray = c.has_tray;
    if (c.close_to_tray) set("close_to_tray", *c.close_to_tray);
    auto decision = shell::decide_close(*state_);
    EXPECT_EQ(decision.hide_to_tray, c.hides) << c.has_tray << " " << c.close_to_tray.value_or("(unset)");
    // The notice is checked just for closing windows, because among the hiding rows it depends on
    // which one comes first.
    if (!c.hides) {
      EXPECT_FALSE(decision.show_notice);
    }
  }
}

}  // namespace
}  // namespace larkpost
