/*
 * Gathers what the program can tell about itself, from its version and links to the database and
 * the desktop's font, and reports how long the start took. The font comes as text from the
 * gsettings tool, and parse_font_setting() cuts it down to a family name and a light flag. Because
 * running that tool takes time, DesktopFontReading can start it early on another thread, and
 * app_info() then collects the result.
 */
#include "program/app_info.h"

#include "app/build_settings.h"
#include "db/schema.h"
#include "platform/paths.h"
#include "program/entry.h"
#include "program/timing.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace larkpost {

namespace {

// Compared with words already in lower case, so entries must be lower case too. "semi-bold" is one
// word because the text is split at white space only.
constexpr std::array<std::string_view, 21> kStyleWords{
    "thin",      "book",       "bold",       "light",      "black",       "heavy",       "normal",
    "medium",    "italic",     "regular",    "oblique",    "expanded",    "semi-bold",   "demi-bold",
    "condensed", "semi-light", "extra-bold", "ultra-bold", "extra-light", "ultra-light", "semi-condensed",
};

bool is_style_word(std::string_view lower) {
  return std::find(kStyleWords.begin(), kStyleWords.end(), lower) != kStyleWords.end();
}

std::string ascii_lower(std::string_view word) {
  std::string out(word);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The whole word must be read: "10.5" is a number, "11pt" is not.
bool is_number(std::string_view word) {
  double value;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  return !word.empty() && ec == std::errc() && end == word.data() + word.size();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Alphabetic or numeric characters: letters, digits and other numbers, and the marks that
// belong to letters in scripts that combine them.
bool keeps(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_NON_SPACING_MARK: return true;
    default: return c == ' ' || c == '-';
  }
}

}  // namespace

std::string clean_font_family_name(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out;
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
    // Bytes that are not UTF-8 have become U+FFFD by now, which is a symbol, so they are dropped
    // here along with punctuation.
    if (keeps(g_utf8_get_char(p))) out.append(p, g_utf8_next_char(p) - p);
  }
  g_free(valid);
  return out;
}

// Turns 'Sans Light 11' into the family "Sans" with light set: the quotes go, then the size, then
// style words from the end until another word stops the loop.
DesktopFont parse_font_setting(std::string_view output) {
  gchar* valid = g_utf8_make_valid(output.data(), static_cast<gssize>(output.size()));
  std::string_view text(valid);
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\'') text.remove_suffix(1);

  std::vector<std::string> words;
  for (size_t i = 0; i < text.size();) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  // The words are copies, so the buffer can go; text must not be used after this.
  g_free(valid);

  DesktopFont font;
  if (!words.empty() && is_number(words.back())) words.pop_back();
  // The last word always stays, so a family named like a style ("Bold") is kept.
  while (words.size() > 1) {
    const std::string lower = ascii_lower(words.back());
    if (!is_style_word(lower)) break;
    if (lower.find("light") != std::string::npos || lower == "thin") font.light = true;
    words.pop_back();
  }
  std::string joined;
  for (const auto& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  font.family = clean_font_family_name(joined);
  return font;
}

DesktopFont desktop_font() {
  const gchar* argv[] = {"gsettings", "get", "org.gnome.desktop.interface", "font-name", nullptr};
  gchar* output = nullptr;
  gint status = 0;
  // Waits for the tool to end. If it cannot be run, output stays null and the font is a default
  // one.
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                                &output, nullptr, &status, nullptr);
  // The printed value counts whatever the exit status.
  DesktopFont font = ran && output ? parse_font_setting(output) : DesktopFont{};
  g_free(output);
  return font;
}

// Only the first call starts a read; this holds even after take() has collected it.
void DesktopFontReading::start() {
  std::lock_guard g(mutex_);
  if (started_) return;
  started_ = true;
  ahead_ = std::async(std::launch::async, read_);
}

// The first take after start() gets that read; a later one, or one without start(), reads afresh
// on the calling thread. The future is moved out under the lock but waited for outside it, so a
// slow read does not block other callers.
DesktopFont DesktopFontReading::take() {
  std::optional<std::future<DesktopFont>> ahead;
  {
    std::lock_guard g(mutex_);
    ahead.swap(ahead_);
  }
  return ahead ? ahead->get() : read_();
}

DesktopFontReading& process_font_reading() {
  static DesktopFontReading reading;
  return reading;
}

Result<ipc::AppInfo> app_info(App&, AppState& state) {
  // The font is read before the lock: it may take a while and touches no data of ours.
  const DesktopFont font = process_font_reading().take();
  ipc::AppInfo info;
  info.system_font = font.family;
  info.system_font_light = font.light;
  info.version = std::string(kVersion);
  info.package = std::string(platform_package().kind);
  info.update_check = !manifest_address().empty();
  info.usage_count = !usage_count_address().empty();
  const OutsideLinks links = outside_links();
  info.links = {std::string(links.home),     std::string(links.code),    std::string(links.changelog),
                std::string(links.download), std::string(links.privacy), std::string(links.sponsor)};
  auto data_dir = platform::data_dir();
  // An unknown data folder gives an empty string instead of failing the whole call.
  info.data_dir = data_dir ? data_dir->string() : std::string();

  auto db = state.db.lock();
  LP_ASSIGN(info.schema_version, db::query_single_integer(*db, "user_version"));
  auto cipher = db->query_optional("PRAGMA cipher_version", [](const db::Row& r) { return r.text(0); });
  info.cipher = cipher && *cipher ? **cipher : std::string();
  return info;
}

void ReadyReport::mark_ready(App& app) {
  const char* timing = std::getenv("LARKPOST_TIMING");
  if (!timing) return;
  // exchange() returns the old value, so of several callers at once just one goes on.
  if (reported_.exchange(true)) return;
  // Without a recorded start, the time counts from here and comes out near 0.
  const auto start = start_instant().value_or(std::chrono::steady_clock::now());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::fprintf(stderr, "larkpost-ready-ms %lld\n", static_cast<long long>(elapsed.count()));
  if (std::string_view(timing) == "exit") app.desktop().quit();
}

void mark_ready(App& app) {
  static ReadyReport process_report;
  process_report.mark_ready(app);
}

}  // namespace larkpost
