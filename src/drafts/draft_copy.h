#pragma once
// The copy of a stored draft that its account's server Drafts folder holds: a whole MIME message
// carrying the draft's fixed Message-ID, built from the draft as it stands when the copy is made.
#include "db/db_handle.h"
#include "smtp/outgoing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkpost::drafts {

struct DraftCopy {
  std::string folder_path;
  std::string message_id;  // without angle brackets
  std::string raw;
};

// A picked file as the copy attaches it; none for a path never picked, without a file name, whose
// name is not UTF-8, or that cannot be read (a draft outlives the files it names). Takes the
// database lock only for the picked-file check.
std::optional<smtp::OutgoingAttachment> draft_attachment_from_path(const db::DbHandle& db, const std::string& path);

// None when there is nothing to upload: the draft is gone, it has no usable Message-ID, or its
// account has no Drafts folder. Takes the database lock itself, never while reading files or
// building the message: call it without the lock.
Result<std::optional<DraftCopy>> build_draft_copy(const db::DbHandle& db, int64_t draft_id);

}  // namespace larkpost::drafts
