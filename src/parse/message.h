#pragma once
// Whole messages: the sanitised HTML body with inline pictures built in, the plain text, the
// preview line and the attachment list, and one attachment's bytes taken out by its number.
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::parse {

struct AttachmentPart {
  std::string name;
  std::string mime_type;
  uint64_t size = 0;
  // Set only for a picture that the HTML body shows in place; such a part is not in the message
  // detail's list of files. Every other part is listed and can be taken out, Content-ID or not.
  std::optional<std::string> content_id;
};

struct ParsedBody {
  std::optional<std::string> html;
  std::string plain;
  std::string preview;
  std::vector<AttachmentPart> attachments;
};

inline constexpr size_t kInlinePictureBudget = 1'500'000;
// Parts past this are not listed (GMime follows at most mime::kMaxPartDelimiters parts).
inline constexpr size_t kMaxAttachments = 1000;
// The longest attachment name kept, the longest a file name may be on most file systems; a longer
// one keeps its start and its extension.
inline constexpr size_t kMaxFileNameBytes = 255;
inline constexpr size_t kPreviewChars = 200;

// Never fails: bytes that are not a message give an empty body.
ParsedBody parse_full_message(std::string_view bytes);

// The decoded bytes of attachment `index`, counting every attachment except the pictures the HTML
// body shows in place (the numbering of the message detail); nothing when there is no such
// attachment.
std::optional<std::string> extract_attachment(std::string_view bytes, size_t index);

// extract_attachment for a message held in the file open as `message_file`, written to the file
// open as `target` as it is decoded: neither the message nor the attachment is held in memory.
// False when there is no such attachment; a failed write is the system's text.
Result<bool> write_attachment(int message_file, size_t index, int target);

struct ForwardedPart {
  std::string name;
  std::string mime_type;
  std::string content;
};

// Attachment `index`, numbered as extract_attachment numbers them, with its name and type, to be
// attached again to a forward.
std::optional<ForwardedPart> forwarded_attachment(std::string_view bytes, size_t index);

// The first words of the text joined by single spaces, within the preview limit.
std::string make_preview(std::string_view plain);

// An attachment name as a file name: NUL and other control characters and path separators become
// "_", and a name of only dots gets "_" in their place, so it stays one file name of full length.
// A name longer than kMaxFileNameBytes keeps its start, "…" and its extension.
std::string safe_file_name(std::string_view name);

}  // namespace larkpost::parse
