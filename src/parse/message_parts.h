#pragma once
// Which parts of a parsed message are its text body, its HTML body and its attachments.
#include "parse/message.h"
#include "parse/mime.h"

namespace larkpost::parse {

struct MessageParts {
  GMimePart* text_body = nullptr;
  // The HTML body: one part, or, where a multipart/mixed is the HTML rendering of an alternative,
  // its HTML parts in order (a file placed mid-text splits the text into several).
  std::vector<GMimePart*> html_body;
  // Message order, at most kMaxAttachments; attached messages are one part each.
  std::vector<GMimeObject*> attachments;
  // The prologue of a multipart in which no part was found: its whole text, when the boundary is
  // missing or never appears.
  const char* orphan_text = nullptr;
};

MessageParts classify_parts(const mime::Message& message);

AttachmentPart describe_attachment_part(const mime::Message& message, GMimeObject* part);

// The decoded content of an attachment part (an attached message's text).
std::string attachment_bytes(GMimeObject* part);

}  // namespace larkpost::parse
