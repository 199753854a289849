/*
 * Turns a stored draft into the MIME message that its server copy consists of. The row, folder and
 * sender are read under one lock; then the content is parsed, the attachments are read and the
 * message is built with that lock released. An attachment that cannot be used is dropped, while
 * content that cannot be parsed or a message that cannot be built ends in an error.
 */
#include "drafts/draft_copy.h"

#include "accounts/accounts.h"
#include "actions/picked_files.h"
#include "core/utf8.h"
#include "drafts/drafts.h"
#include "ipc/arguments.h"
#include "store/moves.h"

#include <filesystem>

namespace larkpost::drafts {

std::optional<smtp::OutgoingAttachment> draft_attachment_from_path(const db::DbHandle& db, const std::string& path) {
  // The lambda's scope gives the lock back before the file is read, so a large file does not hold
  // up other users of the database.
  Result<bool> picked = [&] {
    auto conn = db.lock();
    return actions::is_picked_file(*conn, path);
  }();
  if (!picked || !*picked) return std::nullopt;
  // "/home/a/report.pdf" gives "report.pdf"; a path that ends in a slash gives an empty name and
  // is turned away.
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  auto bytes = actions::read_whole_file(path);
  if (!bytes) return std::nullopt;
  std::string type = smtp::content_type_for_name(name);
  return smtp::OutgoingAttachment{std::move(name), std::move(type), std::move(*bytes)};
}

Result<std::optional<DraftCopy>> build_draft_copy(const db::DbHandle& db, int64_t draft_id) {
  DraftRow draft;
  std::string message_id;
  std::string folder_path;
  accounts::AccountIdentity sender;
  {
    auto conn = db.lock();
    LP_ASSIGN(auto row, load_draft(*conn, draft_id));
    if (!row) return std::optional<DraftCopy>{};
    auto id = row->message_id ? usable_message_id(*row->message_id) : std::nullopt;
    if (!id) return std::optional<DraftCopy>{};
    LP_ASSIGN(auto folder, store::find_folder_by_role(*conn, row->account_id, "drafts"));
    if (!folder) return std::optional<DraftCopy>{};
    LP_ASSIGN(sender, accounts::load_account_identity(*conn, row->account_id));
    // Moved out of the block because its end releases the lock. The build below works from these
    // locals, so a save made meanwhile does not show in this copy.
    draft = std::move(*row);
    message_id = std::move(*id);
    folder_path = std::move(folder->path);
  }
  LP_ASSIGN(auto content, ipc::read_draft_content(draft.content));
  std::vector<smtp::OutgoingAttachment> attachments;
  for (const auto& path : content.attachments)
    if (auto attachment = draft_attachment_from_path(db, path)) attachments.push_back(std::move(*attachment));
  // The quoted original is stored apart from the user's own text, and only here do the two become
  // one body.
  std::string html = content.quote.empty() ? content.html : content.html + "<br>" + content.quote;
  LP_ASSIGN(auto built, smtp::build_outgoing_message({.from_name = sender.display_name,
                                                      .from_address = sender.address,
                                                      .to = content.to,
                                                      .cc = content.cc,
                                                      .bcc = content.bcc,
                                                      .subject = content.subject,
                                                      .html = std::move(html),
                                                      .attachments = std::move(attachments),
                                                      .in_reply_to = content.in_reply_to,
                                                      .references = content.references,
                                                      .message_id = message_id,
                                                      .draft_copy = true}));
  return std::optional<DraftCopy>(DraftCopy{std::move(folder_path), std::move(message_id), std::move(built.raw)});
}

}  // namespace larkpost::drafts
