/*
 * Turns parsed JSON into the program's records, both command arguments and stored drafts. Each
 * read_into overload gives read_struct the record's name and a table that ties a JSON key to a
 * Need and to the member of `out` that receives the value, then returns its Status unchanged.
 * Records nested in others, such as ForwardedFiles and InlineImage within OutgoingDraft, have
 * overloads of their own. The overloads share no state, so a key can be changed in one table
 * without touching the rest.
 */
#include "ipc/arguments.h"

namespace larkpost::ipc {

// The two server settings are optionals in the record, so code that takes a NewAccount has to
// handle either one being empty.
Status read_into(const JsonValue& value, NewAccount& out) {
  return read_struct(value, "NewAccount",
                     {
                         field("address", Need::Required, out.address),
                         field("displayName", Need::Required, out.display_name),
                         field("password", Need::Required, out.password),
                         field("imap", Need::Defaulted, out.imap),
                         field("smtp", Need::Defaulted, out.smtp),
                     });
}

// A fresh record holds message_id 0, so a missing key has to count as an error rather than pass
// for message 0.
Status read_into(const JsonValue& value, ForwardedFiles& out) {
  return read_struct(value, "ForwardedFiles",
                     {
                         field("messageId", Need::Required, out.message_id),
                         field("indexes", Need::Required, out.indexes),
                     });
}

// Both values are taken as text; decoding the data URL is left to whoever uses the record.
Status read_into(const JsonValue& value, InlineImage& out) {
  return read_struct(value, "InlineImage",
                     {
                         field("cid", Need::Required, out.cid),
                         field("dataUrl", Need::Required, out.data_url),
                     });
}

// Stricter than DraftContent over the same keys: to, subject and html are Required here and
// Defaulted there. There is no entry for quote, which only the stored draft has. accountId and
// sendAt are 0 in a fresh record, so neither may be left out unnoticed.
Status read_into(const JsonValue& value, OutgoingDraft& out) {
  return read_struct(value, "OutgoingDraft",
                     {
                         field("accountId", Need::Required, out.account_id),
                         field("to", Need::Required, out.to),
                         field("cc", Need::Defaulted, out.cc),
                         field("bcc", Need::Defaulted, out.bcc),
                         field("subject", Need::Required, out.subject),
                         field("html", Need::Required, out.html),
                         field("inReplyTo", Need::Defaulted, out.in_reply_to),
                         field("references", Need::Defaulted, out.references),
                         field("attachments", Need::Defaulted, out.attachments),
                         field("forwarded", Need::Defaulted, out.forwarded),
                         field("inlineImages", Need::Defaulted, out.inline_images),
                         field("sendAt", Need::Required, out.send_at),
                     });
}

// The id is Defaulted while name and html are Required, so code that takes a Signature cannot
// count on the sender having given an id.
Status read_into(const JsonValue& value, Signature& out) {
  return read_struct(value, "Signature",
                     {
                         field("id", Need::Defaulted, out.id),
                         field("name", Need::Required, out.name),
                         field("html", Need::Required, out.html),
                         field("layout", Need::Defaulted, out.layout),
                         field("image", Need::Defaulted, out.image),
                     });
}

Status read_into(const JsonValue& value, SignatureDefaults& out) {
  return read_struct(value, "SignatureDefaults",
                     {
                         field("accountId", Need::Required, out.account_id),
                         field("newId", Need::NullInArray, out.new_id),
                         field("replyId", Need::NullInArray, out.reply_id),
                     });
}

// The member's type does not settle the Need: account_id, after and before are all optional 64-bit
// integers, yet accountId is NullInArray and the other two are Defaulted. Choose it by how the key
// may be sent.
Status read_into(const JsonValue& value, SearchFilters& out) {
  return read_struct(value, "SearchFilters",
                     {
                         field("accountId", Need::NullInArray, out.account_id),
                         field("hasAttachment", Need::Defaulted, out.has_attachment),
                         field("date", Need::Defaulted, out.date),
                         field("after", Need::Defaulted, out.after),
                         field("before", Need::Defaulted, out.before),
                     });
}

// Keys are judged one by one. Whether the target suits the action, or whether either text
// condition was given, is not decided here.
Status read_into(const JsonValue& value, Rule& out) {
  return read_struct(value, "Rule",
                     {
                         field("id", Need::Defaulted, out.id),
                         field("name", Need::Required, out.name),
                         field("enabled", Need::Defaulted, out.enabled),
                         field("fromContains", Need::Defaulted, out.from_contains),
                         field("subjectContains", Need::Defaulted, out.subject_contains),
                         field("action", Need::Required, out.action),
                         field("target", Need::Defaulted, out.target),
                     });
}

// With every key Defaulted, a draft stored with only a subject still reads. Making a key Required
// would turn away drafts already stored without it.
Status read_into(const JsonValue& value, DraftContent& out) {
  return read_struct(value, "DraftContent",
                     {
                         field("to", Need::Defaulted, out.to),
                         field("cc", Need::Defaulted, out.cc),
                         field("bcc", Need::Defaulted, out.bcc),
                         field("subject", Need::Defaulted, out.subject),
                         field("html", Need::Defaulted, out.html),
                         field("quote", Need::Defaulted, out.quote),
                         field("inReplyTo", Need::Defaulted, out.in_reply_to),
                         field("references", Need::Defaulted, out.references),
                         field("attachments", Need::Defaulted, out.attachments),
                     });
}

Result<DraftContent> read_draft_content(std::string_view text) { return read_from_text<DraftContent>(text); }

}  // namespace larkpost::ipc
