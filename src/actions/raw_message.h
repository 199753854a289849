#pragma once
// A message's complete source, fetched from its server when a reading command needs the bytes
// (the database keeps no copy). The fetch itself is handed in, so the commands can be served by
// the IMAP session pool in the program and by a stand-in in tests.
#include "app/commands.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace larkpost::actions {

// The source of message `id`, byte for byte, or the text that says why not.
using RawFetch = std::function<Task<std::string>(App& app, StatePtr state, int64_t id)>;

// The whole message is held in memory while it is read; a larger one is refused with
// too_large_refusal instead of exhausting the memory. The body fetch passes it over the same way.
inline constexpr uint64_t kMaxRawMessageBytes = uint64_t{100} * 1024 * 1024;

// "This message (<n> MB) is too large to download here. …" for a message of `size` bytes over
// kMaxRawMessageBytes; none for one within it or of unknown size (0).
std::optional<std::string> too_large_refusal(int64_t size);

// `fetch` within the size limit: a message whose stored size is over it is refused before any
// server traffic, and so are bytes over it that the server sends anyway.
Task<std::string> fetch_message_source(App& app, StatePtr state, int64_t id, const RawFetch& fetch);

}  // namespace larkpost::actions
