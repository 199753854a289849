/*
 * Writes the back end's records as compact JSON objects and reads the stored category and
 * unsubscribe texts back. Each writer puts out its own braces, marks its first key so that no
 * comma precedes it, and leaves every value to the write_json overload for the member's type.
 * Optional and vector members go through templates that call back into these overloads, which is
 * how nested records are written. Reading runs the other way, from parse_json_text through
 * read_into to read_struct.
 */
#include "ipc/records.h"

#include "ipc/json_write.h"

namespace larkpost::ipc {

namespace {

// Leaves the braces to the caller so that MessageDetail can go on in the same object. It must be
// the first thing written after the opening brace, because "id" is written without a comma.
void write_summary_fields(std::string& out, const MessageSummary& m) {
  write_key(out, "id", true);
  write_json(out, m.id);
  write_key(out, "accountId");
  write_json(out, m.account_id);
  write_key(out, "folderId");
  write_json(out, m.folder_id);
  write_key(out, "folderName");
  write_json(out, m.folder_name);
  write_key(out, "accountAddress");
  write_json(out, m.account_address);
  write_key(out, "fromName");
  write_json(out, m.from_name);
  write_key(out, "fromAddress");
  write_json(out, m.from_address);
  write_key(out, "to");
  write_json(out, m.to);
  write_key(out, "subject");
  write_json(out, m.subject);
  write_key(out, "preview");
  write_json(out, m.preview);
  write_key(out, "date");
  write_json(out, m.date);
  write_key(out, "unread");
  write_json(out, m.unread);
  write_key(out, "flagged");
  write_json(out, m.flagged);
  write_key(out, "pinned");
  write_json(out, m.pinned);
  write_key(out, "focused");
  write_json(out, m.focused);
  write_key(out, "hasAttachment");
  write_json(out, m.has_attachment);
  write_key(out, "categories");
  write_json(out, m.categories);
  // Without a value the key is still written, as null; an empty category list above is written as
  // [].
  write_key(out, "snoozedUntil");
  write_json(out, m.snoozed_until);
  write_key(out, "auth");
  write_json(out, m.auth);
}

}  // namespace

void write_json(std::string& out, const MessageSummary& m) {
  out += '{';
  write_summary_fields(out, m);
  out += '}';
}

void write_json(std::string& out, const AttachmentInfo& a) {
  out += '{';
  write_key(out, "name", true);
  write_json(out, a.name);
  write_key(out, "mimeType");
  write_json(out, a.mime_type);
  write_key(out, "size");
  write_json(out, a.size);
  out += '}';
}

void write_json(std::string& out, const MessageDetail& m) {
  out += '{';
  // The summary is flattened: its keys stand beside "cc" and the rest, not under a key of their
  // own. The keys that follow therefore all take a comma.
  write_summary_fields(out, m.summary);
  write_key(out, "cc");
  write_json(out, m.cc);
  write_key(out, "html");
  write_json(out, m.html);
  write_key(out, "plain");
  write_json(out, m.plain);
  write_key(out, "attachments");
  // The vector template calls the AttachmentInfo writer for each item and puts the commas between
  // them; no attachments give [].
  write_json(out, m.attachments);
  write_key(out, "messageIdHeader");
  write_json(out, m.message_id_header);
  write_key(out, "references");
  write_json(out, m.references);
  write_key(out, "toAddresses");
  write_json(out, m.to_addresses);
  write_key(out, "ccAddresses");
  write_json(out, m.cc_addresses);
  write_key(out, "unsubscribe");
  // This member is a string, so it goes out as a quoted JSON string or null, not as the object
  // that the Unsubscribe writer produces.
  write_json(out, m.unsubscribe);
  write_key(out, "unsubscribeTo");
  write_json(out, m.unsubscribe_to);
  out += '}';
}

void write_json(std::string& out, const FolderInfo& f) {
  out += '{';
  write_key(out, "id", true);
  write_json(out, f.id);
  write_key(out, "accountId");
  write_json(out, f.account_id);
  write_key(out, "name");
  write_json(out, f.name);
  write_key(out, "role");
  write_json(out, f.role);
  write_key(out, "favorite");
  write_json(out, f.favorite);
  // A count here, written as a number, while the same key in a message summary is a boolean.
  write_key(out, "unread");
  write_json(out, f.unread);
  out += '}';
}

void write_json(std::string& out, const AccountInfo& a) {
  out += '{';
  write_key(out, "id", true);
  write_json(out, a.id);
  write_key(out, "address");
  write_json(out, a.address);
  write_key(out, "displayName");
  write_json(out, a.display_name);
  write_key(out, "kind");
  write_json(out, a.kind);
  write_key(out, "authServer");
  write_json(out, a.auth_server);
  out += '}';
}

void write_json(std::string& out, const ContactSuggestion& c) {
  out += '{';
  write_key(out, "name", true);
  write_json(out, c.name);
  write_key(out, "address");
  write_json(out, c.address);
  out += '}';
}

void write_json(std::string& out, const StoredDraft& d) {
  out += '{';
  write_key(out, "id", true);
  write_json(out, d.id);
  write_key(out, "accountId");
  write_json(out, d.account_id);
  // The draft's JSON is escaped like any other string: {"a":1} goes out as "{\"a\":1}", so the
  // receiver has to parse it a second time.
  write_key(out, "content");
  write_json(out, d.content);
  write_key(out, "updatedAt");
  write_json(out, d.updated_at);
  out += '}';
}

void write_json(std::string& out, const OutboxItem& o) {
  out += '{';
  write_key(out, "id", true);
  write_json(out, o.id);
  write_key(out, "accountId");
  write_json(out, o.account_id);
  write_key(out, "to");
  write_json(out, o.to);
  write_key(out, "subject");
  write_json(out, o.subject);
  write_key(out, "sendAt");
  write_json(out, o.send_at);
  write_key(out, "attempts");
  write_json(out, o.attempts);
  // No error is null, which stays distinct from an empty error text, written as "".
  write_key(out, "lastError");
  write_json(out, o.last_error);
  out += '}';
}

void write_json(std::string& out, const Signature& s) {
  out += '{';
  write_key(out, "id", true);
  write_json(out, s.id);
  write_key(out, "name");
  write_json(out, s.name);
  write_key(out, "html");
  write_json(out, s.html);
  write_key(out, "layout");
  write_json(out, s.layout);
  write_key(out, "image");
  write_json(out, s.image);
  out += '}';
}

void write_json(std::string& out, const SignatureDefaults& d) {
  out += '{';
  write_key(out, "accountId", true);
  write_json(out, d.account_id);
  // Both ids are optional, so an account without a default gets null and not 0.
  write_key(out, "newId");
  write_json(out, d.new_id);
  write_key(out, "replyId");
  write_json(out, d.reply_id);
  out += '}';
}

void write_json(std::string& out, const SyncProgress& p) {
  out += '{';
  write_key(out, "accountId", true);
  write_json(out, p.account_id);
  write_key(out, "phase");
  write_json(out, p.phase);
  write_key(out, "done");
  // The uint32_t overload widens this to uint64_t; without that overload the call would be
  // ambiguous between the int64_t, uint64_t and bool writers.
  write_json(out, p.done);
  write_key(out, "total");
  write_json(out, p.total);
  write_key(out, "message");
  write_json(out, p.message);
  out += '}';
}

// The key names must match those in the Unsubscribe reader below, which skips names it does not
// know. A null written for an absent address reads back as none.
void write_json(std::string& out, const Unsubscribe& u) {
  out += '{';
  write_key(out, "https", true);
  write_json(out, u.https);
  write_key(out, "mailto");
  write_json(out, u.mailto);
  write_key(out, "oneClick");
  write_json(out, u.one_click);
  out += '}';
}

void write_json(std::string& out, const AppInfo& a) {
  out += '{';
  write_key(out, "version", true);
  write_json(out, a.version);
  write_key(out, "schemaVersion");
  write_json(out, a.schema_version);
  write_key(out, "dataDir");
  write_json(out, a.data_dir);
  write_key(out, "cipher");
  write_json(out, a.cipher);
  write_key(out, "systemFont");
  write_json(out, a.system_font);
  write_key(out, "systemFontLight");
  write_json(out, a.system_font_light);
  write_key(out, "package");
  write_json(out, a.package);
  write_key(out, "updateCheck");
  write_json(out, a.update_check);
  write_key(out, "usageCount");
  write_json(out, a.usage_count);
  write_key(out, "links");
  out += '{';
  // Holds pointers to the strings of the record, so nothing is copied; they are used only within
  // this call.
  const std::pair<const char*, const std::string*> links[] = {
      {"home", &a.links.home},         {"code", &a.links.code},       {"changelog", &a.links.changelog},
      {"download", &a.links.download}, {"privacy", &a.links.privacy}, {"sponsor", &a.links.sponsor},
  };
  // The inner object needs its own first flag: "home" is written without a comma and the other
  // links with one.
  bool first = true;
  for (const auto& [key, value] : links) {
    write_key(out, key, first);
    write_json(out, *value);
    first = false;
  }
  // Closes the links object and then the record, so a key added after "links" needs the first
  // brace written before it.
  out += "}}";
}

void write_json(std::string& out, const Rule& r) {
  out += '{';
  write_key(out, "id", true);
  write_json(out, r.id);
  write_key(out, "name");
  write_json(out, r.name);
  write_key(out, "enabled");
  write_json(out, r.enabled);
  write_key(out, "fromContains");
  write_json(out, r.from_contains);
  write_key(out, "subjectContains");
  write_json(out, r.subject_contains);
  write_key(out, "action");
  write_json(out, r.action);
  write_key(out, "target");
  write_json(out, r.target);
  out += '}';
}

void write_json(std::string& out, const nlohmann::ordered_json& value) {
  // The indent of -1 gives one line without spaces, false keeps non-ASCII characters as UTF-8, and
  // replace puts U+FFFD for bad bytes where the default handler would throw.
  out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::json& value) {
  // This json type keeps its members sorted, so {"b":1,"a":2} comes out as {"a":2,"b":1}, unlike
  // the ordered_json writer above.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string message_detail_to_json(const MessageDetail& m) { return to_json(m); }
std::string unsubscribe_to_json(const Unsubscribe& u) { return to_json(u); }
std::string app_info_to_json(const AppInfo& a) { return to_json(a); }

std::vector<std::string> parse_categories(std::string_view text) {
  auto value = parse_json_text(text);
  std::vector<std::string> categories;
  // The parse result is tested before it is dereferenced. A list that fails midway is dropped
  // whole: ["a",5] has already stored "a" when 5 is refused, and the result is still empty.
  if (!value || !read_into(*value, categories)) return {};
  return categories;
}

// In the object form any of the three keys may be absent, so {} is accepted. The array form must
// hold the first two: [null,null] is accepted, but [null] fails with "invalid length 1". Defaulted
// covers absence only, so a null "oneClick" is refused as not a boolean.
Status read_into(const JsonValue& value, Unsubscribe& out) {
  return read_struct(value, "Unsubscribe",
                     {
                         field("https", Need::NullInArray, out.https),
                         field("mailto", Need::NullInArray, out.mailto),
                         field("oneClick", Need::Defaulted, out.one_click),
                     });
}

// Starts from a default record, so absent keys give none and false. Unlike parse_categories, it
// hands a failure to the caller with its reason.
Result<Unsubscribe> read_unsubscribe(std::string_view text) { return read_from_text<Unsubscribe>(text); }

}  // namespace larkpost::ipc
