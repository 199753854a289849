#include "oauth/redirect_request.h"

#include "core/utf8.h"

#include <curl/curl.h>
#include <glib.h>

#include <memory>
#include <utility>
#include <vector>

namespace larkpost::oauth {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of a form-encoded query: "+" is a space, "%XX" a byte, and bytes that do not
// form UTF-8 are replaced.
std::string decode_form_component(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // A NUL would end the value early wherever it is read as a C string: it is no text either.
  std::string out;
  for (char c : make_valid_utf8(bytes)) {
    if (c == '\0') out += kReplacementCharacter;
    else out += c;
  }
  return out;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The query of a URL text; none when the text is no URL.
std::optional<std::string> url_query(std::string_view url_text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  std::string text(url_text);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* query = nullptr;
  if (curl_url_get(url.get(), CURLUPART_QUERY, &query, 0) != CURLUE_OK || !query) return std::string();
  std::string out(query);
  curl_free(query);
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view raw_name = pair.substr(0, eq);
    std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (decode_form_component(raw_name) == name) return decode_form_component(raw_value);
  }
  return std::nullopt;
}

// The request target: the second white-space separated word of the request line, "/" without one.
std::string request_target(const std::string& line) {
  std::vector<std::string> words;
  const char* p = line.c_str();
  const char* end = p + line.size();
  std::string word;
  while (p < end) {
    gunichar ch = g_utf8_get_char(p);
    const char* next = g_utf8_next_char(p);
    if (g_unichar_isspace(ch)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word.append(p, next);
    }
    p = next;
  }
  if (!word.empty()) words.push_back(word);
  return words.size() >= 2 ? words[1] : "/";
}

}  // namespace

std::optional<RedirectRequest> read_redirect_request(std::string_view request_line) {
  if (!g_utf8_validate(request_line.data(), static_cast<gssize>(request_line.size()), nullptr)) return std::nullopt;
  auto query = url_query("http://127.0.0.1" + request_target(std::string(request_line)));
  if (!query) return std::nullopt;
  return RedirectRequest{query_value(*query, "code"), query_value(*query, "state"), query_value(*query, "error")};
}

std::optional<std::string> redirect_query_value(std::string_view url, std::string_view name) {
  auto query = url_query(url);
  if (!query) return std::nullopt;
  return query_value(*query, name);
}

}  // namespace larkpost::oauth
