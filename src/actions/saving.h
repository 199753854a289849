#pragma once
// Handing a stored message's content to the user: one attachment or the whole message to a file
// chosen in the save dialog, and the source as text for the source viewer.
#include "actions/raw_message.h"

#include <cstdint>
#include <string>

namespace larkpost::actions {

inline constexpr size_t kSourceViewBytes = 1'000'000;

// True when the file was written, false when the user cancelled (nothing is fetched then).
Task<bool> save_attachment(App& app, StatePtr state, int64_t id, uint64_t index, std::string name,
                           const RawFetch& fetch);
Task<bool> save_message(App& app, StatePtr state, int64_t id, std::string name, const RawFetch& fetch);

// The first 1,000,000 bytes of the source as UTF-8, each ill-formed subpart (a character the limit
// cuts included) shown as one U+FFFD, with a note when there is more.
Task<std::string> message_source(App& app, StatePtr state, int64_t id, const RawFetch& fetch);

// The text message_source answers for a source of `size` bytes that begins with `start`.
std::string source_view(std::string_view start, uint64_t size);

}  // namespace larkpost::actions
