#pragma once
// Records that the back end answers commands and sends events with. Every writer appends compact
// JSON with every key present, in the fixed order the page expects; an absent value is null.
#include "ipc/read.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkpost::ipc {

struct AccountInfo {
  int64_t id = 0;
  std::string address;
  std::string display_name;
  std::string kind;
  std::optional<std::string> auth_server;
};

struct MessageSummary {
  int64_t id = 0;
  int64_t account_id = 0;
  int64_t folder_id = 0;
  std::string folder_name;
  std::string account_address;
  std::string from_name;
  std::string from_address;
  std::string to;
  std::string subject;
  std::string preview;
  int64_t date = 0;
  bool unread = false;
  bool flagged = false;
  bool pinned = false;
  bool focused = false;
  bool has_attachment = false;
  std::vector<std::string> categories;
  std::optional<int64_t> snoozed_until;
  std::optional<std::string> auth;
};

struct AttachmentInfo {
  std::string name;
  std::string mime_type;
  int64_t size = 0;
};

struct MessageDetail {
  MessageSummary summary;
  std::string cc;
  std::optional<std::string> html;
  std::string plain;
  std::vector<AttachmentInfo> attachments;
  std::optional<std::string> message_id_header;
  std::optional<std::string> references;
  std::string to_addresses;
  std::string cc_addresses;
  std::optional<std::string> unsubscribe;
  std::optional<std::string> unsubscribe_to;
};

struct FolderInfo {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string name;
  std::string role;
  bool favorite = false;
  int64_t unread = 0;
};

struct ContactSuggestion {
  std::string name;
  std::string address;
};

struct StoredDraft {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string content;  // the stored draft JSON, passed on as a string
  int64_t updated_at = 0;
};

struct OutboxItem {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string to;
  std::string subject;
  int64_t send_at = 0;
  int64_t attempts = 0;
  std::optional<std::string> last_error;
};

struct Signature {
  int64_t id = 0;
  std::string name;
  std::string html;
  std::string layout;
  std::string image;
};

struct SignatureDefaults {
  int64_t account_id = 0;
  std::optional<int64_t> new_id;
  std::optional<int64_t> reply_id;
};

struct SyncProgress {
  int64_t account_id = 0;
  std::string phase;
  uint32_t done = 0;
  uint32_t total = 0;
  std::string message;
};

// Stored in the `unsubscribe` column of `messages`.
struct Unsubscribe {
  std::optional<std::string> https;
  std::optional<std::string> mailto;
  bool one_click = false;
};

// The project's outside pages as the build knows them; an empty text is a page this build has not.
struct AppLinks {
  std::string home;
  std::string code;
  std::string changelog;
  std::string download;
  std::string privacy;
  std::string sponsor;
};

struct AppInfo {
  std::string version;
  int64_t schema_version = 0;
  std::string data_dir;
  std::string cipher;
  std::string system_font;
  bool system_font_light = false;
  std::string package;        // the package kind: "deb", "appimage" or ""
  bool update_check = false;  // the build has an update manifest to look at
  bool usage_count = false;   // the build has a usage-count endpoint to send to
  AppLinks links;
};

struct Rule {
  int64_t id = 0;
  std::string name;
  bool enabled = true;
  std::string from_contains;
  std::string subject_contains;
  std::string action;
  std::string target;
};

void write_json(std::string& out, const MessageSummary& m);
void write_json(std::string& out, const AttachmentInfo& a);
void write_json(std::string& out, const MessageDetail& m);
void write_json(std::string& out, const FolderInfo& f);
void write_json(std::string& out, const AccountInfo& a);
void write_json(std::string& out, const ContactSuggestion& c);
void write_json(std::string& out, const StoredDraft& d);
void write_json(std::string& out, const OutboxItem& o);
void write_json(std::string& out, const Signature& s);
void write_json(std::string& out, const SignatureDefaults& d);
void write_json(std::string& out, const SyncProgress& p);
void write_json(std::string& out, const Unsubscribe& u);
void write_json(std::string& out, const AppInfo& a);
void write_json(std::string& out, const Rule& r);
// A record kept whole as JSON (the update status); text that is not UTF-8 is replaced.
void write_json(std::string& out, const nlohmann::ordered_json& value);

std::string message_detail_to_json(const MessageDetail& m);
std::string unsubscribe_to_json(const Unsubscribe& u);
std::string app_info_to_json(const AppInfo& a);

// The `categories` column: a JSON array of strings, or the empty list for any other text.
std::vector<std::string> parse_categories(std::string_view text);

Status read_into(const JsonValue& value, Unsubscribe& out);
// Reads the `unsubscribe` column text.
Result<Unsubscribe> read_unsubscribe(std::string_view text);

}  // namespace larkpost::ipc
