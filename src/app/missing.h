#pragma once
// The answers of a command whose id names something that is not there (any more): one sentence
// per kind of thing, whatever the id was (negative, zero, never given out, or since deleted), so
// the page never shows the database's own wording and never hears success for a change that
// changed nothing.
#include "core/result.h"

#include <string>
#include <string_view>

namespace larkpost {

inline constexpr std::string_view kMessageGone = "This message no longer exists.";
inline constexpr std::string_view kFolderGone = "This folder no longer exists.";
inline constexpr std::string_view kAccountGone = "This account no longer exists.";

inline Error gone(std::string_view sentence) { return error(ErrorKind::NotFound, std::string(sentence)); }

// `result`, with a failure of kind NotFound told as `sentence`.
template <class T>
Result<T> or_gone(Result<T> result, std::string_view sentence) {
  if (!result && result.kind() == ErrorKind::NotFound) return gone(sentence);
  return result;
}

}  // namespace larkpost
