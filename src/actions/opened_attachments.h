#pragma once
// Attachments opened straight from mail: a copy in a private, throw-away folder, handed to the
// program the desktop has for its type.
#include "actions/raw_message.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace larkpost::actions {

// Where attachments opened from mail are copied: a local, throw-away folder, emptied at every start.
Result<std::filesystem::path> opened_attachments_dir();

// Removes every opened attachment's copy; at start and when the program ends. Never fails.
void remove_opened_attachments();

// Writes attachment `index` of message `id` into its own folder under opened_attachments_dir and
// opens it. Only types on the allow-list are opened; a refused type contacts no server.
Task<void> open_attachment(App& app, StatePtr state, int64_t id, uint64_t index, std::string name,
                           const RawFetch& fetch);

// Removes the copies whose folder was last written more than half an hour ago; runs at most once a
// minute (`now` in Unix seconds) and never fails. Called from the background ticker.
void sweep_opened_attachments(int64_t now);

// Forgets when the last sweep ran, as at the start of the program.
void reset_sweep_clock();

}  // namespace larkpost::actions
