#pragma once
// send_message: the composer's finished message built and put into the outbox with its send
// time, files and forwarded attachments gathered on the way; and the sending module's commands.
#include "app/commands.h"
#include "ipc/arguments.h"
#include "sending/delivery.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace larkpost::sending {

// Answers the new outbox row's id; nothing is stored when it fails.
asio::awaitable<Result<int64_t>> send_message(App& app, StatePtr state, ipc::OutgoingDraft draft,
                                              DeliveryOptions options);

// send_message, cancel_send and list_outbox.
void register_commands(CommandRegistry& registry, DeliveryOptions options = {});

}  // namespace larkpost::sending
