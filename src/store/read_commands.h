#pragma once
// The mail store's reading commands: message lists, pinned messages, folders, threads, local
// search, address suggestions and the message detail.
#include "app/app.h"
#include "store/message_detail.h"

namespace larkpost::store {

// Registers the reading commands. `fetcher` fetches bodies not stored yet for get_message; without
// one, such a message is answered with `kBodyFetchUnavailable`.
void register_read_commands(CommandRegistry& registry, BodyFetcher fetcher = {});

}  // namespace larkpost::store
