#pragma once
// Web addresses from mail, handed to the default browser behind an allow-list of http and https.
#include "core/result.h"
#include "platform/desktop_services.h"

#include <optional>
#include <string>
#include <string_view>

namespace larkpost::actions {

// The one wording of a failure to hand an address to the browser; nothing when it succeeded.
std::optional<std::string> browser_error_text(const Status& opened);

// The address as it is handed to the browser: trimmed, parsed as an absolute address, its scheme
// and host in lower case (the host in its ASCII form) and characters outside the allowed set
// percent-encoded. Refused with the user's text when it is no such address or not http or https.
Result<std::string> web_address(std::string_view url);

// web_address, then the opener.
Status open_link(platform::Opener& opener, std::string_view url);

}  // namespace larkpost::actions
