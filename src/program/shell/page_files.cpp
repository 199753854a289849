/*
 * Finds a page file among the program's assets and pairs its bytes with a media type chosen by the
 * path's ending.
 */
#include "program/shell/page_files.h"

#include <array>
#include <utility>

namespace larkpost::shell {

std::string_view media_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  // The dot is part of each ending, so "app.mjs" does not match ".js". Case counts: "A.PNG" gets
  // the fallback type.
  for (const auto& [ending, type] : types) {
    if (path.size() >= ending.size() && path.substr(path.size() - ending.size()) == ending) return type;
  }
  return "application/octet-stream";
}

std::optional<PageFile> page_file(const config::AppContext& context, std::string_view path) {
  // Replaced before both the lookup and the media type, which "/" alone could not give.
  if (path == "/") path = context.config.main_window.page;
  const config::Asset* asset = config::find_asset(context, path);
  if (!asset) return std::nullopt;
  PageFile file{asset->bytes, media_type_for(path), std::nullopt};
  // Compares with the table's exact text: changing the .html entry there, say by adding a charset,
  // would leave pages without the policy.
  if (file.media_type == "text/html") file.security_policy = config::page_security_policy(context);
  return file;
}

}  // namespace larkpost::shell
