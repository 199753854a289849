#pragma once
// Records that arrive as command arguments, and the stored draft text, with their readers.
#include "ipc/records.h"
#include "ipc/server_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkpost::ipc {

struct NewAccount {
  std::string address;
  std::string display_name;
  std::string password;
  std::optional<ServerSettings> imap;
  std::optional<ServerSettings> smtp;
};

struct ForwardedFiles {
  int64_t message_id = 0;
  std::vector<uint64_t> indexes;
};

struct InlineImage {
  std::string cid;
  std::string data_url;
};

struct OutgoingDraft {
  int64_t account_id = 0;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string html;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::vector<std::string> attachments;
  std::optional<ForwardedFiles> forwarded;
  std::vector<InlineImage> inline_images;
  int64_t send_at = 0;
};

struct SearchFilters {
  std::optional<int64_t> account_id;
  bool has_attachment = false;
  std::string date;
  std::optional<int64_t> after;
  std::optional<int64_t> before;
};

// The composer's state as stored in the `content` column of `drafts`; other keys are skipped.
struct DraftContent {
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string html;
  std::string quote;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::vector<std::string> attachments;
};

Status read_into(const JsonValue& value, NewAccount& out);
Status read_into(const JsonValue& value, ForwardedFiles& out);
Status read_into(const JsonValue& value, InlineImage& out);
Status read_into(const JsonValue& value, OutgoingDraft& out);
Status read_into(const JsonValue& value, Signature& out);
Status read_into(const JsonValue& value, SignatureDefaults& out);
Status read_into(const JsonValue& value, SearchFilters& out);
Status read_into(const JsonValue& value, Rule& out);
Status read_into(const JsonValue& value, DraftContent& out);

// Reads a stored draft's text: a key given twice and anything after the value are refused.
Result<DraftContent> read_draft_content(std::string_view text);

}  // namespace larkpost::ipc
