#pragma once
// How the page files compiled into the program are answered to the web view: by path, with their
// media type and, for HTML pages, the content security policy as a response header.
#include "config/app_context.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace larkpost::shell {

struct PageFile {
  std::span<const unsigned char> bytes;
  std::string_view media_type;
  std::optional<std::string> security_policy;  // set for HTML pages
};

// The file at `path` ("/" is the window's page), or nothing when the program has none.
std::optional<PageFile> page_file(const config::AppContext& context, std::string_view path);

std::string_view media_type_for(std::string_view path);

}  // namespace larkpost::shell
