#include "sending/send.h"

#include "accounts/accounts.h"
#include "actions/picked_files.h"
#include "app/sync_workers.h"
#include "imap/pool.h"
#include "parse/message.h"
#include "parse/text.h"
#include "sending/outbox.h"
#include "smtp/outgoing.h"

#include <filesystem>
#include <memory>

namespace larkpost::sending {

namespace {

struct Placement {
  int64_t account_id = 0;
  std::string path;
  uint32_t uid = 0;
};

std::string attachment_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !parse::is_valid_utf8(name)) return "attachment";
  return name;
}

asio::awaitable<Result<std::vector<smtp::OutgoingAttachment>>> picked_files(App& app, AppState& state,
                                                                            const std::vector<std::string>& paths) {
  std::vector<smtp::OutgoingAttachment> out;
  for (const auto& path : paths) {
    Result<bool> picked = [&] {
      auto db = state.db.lock();
      return actions::is_picked_file(*db, path);
    }();
    if (!picked) co_return std::move(picked).take_error();
    if (!*picked)
      co_return error(ErrorKind::Permanent, path + " was not chosen with \"Attach\". Remove it and attach it again.");
    std::string name = attachment_name(path);
    auto read = [path] { return actions::read_whole_file(path); };
    auto bytes = co_await app.runtime().run_blocking(std::move(read));
    if (!bytes) co_return error(ErrorKind::Permanent, "Could not read " + name + ": " + bytes.error());
    out.push_back({name, smtp::content_type_for_name(name), std::move(*bytes)});
  }
  co_return out;
}

}  // namespace

asio::awaitable<Result<std::string>> fetch_raw_message(App& app, AppState& state, int64_t message_id,
                                                       const DeliveryOptions& options) {
  Result<std::optional<Placement>> found = [&] {
    auto db = state.db.lock();
    return db->query_optional(
        "SELECT f.account_id, f.path, mf.uid FROM message_folders mf JOIN folders f ON f.id = mf.folder_id "
        "WHERE mf.message_id = ?1 AND mf.uid IS NOT NULL LIMIT 1",
        [](const db::Row& r) {
          return Placement{r.int64(0), r.text(1), static_cast<uint32_t>(r.int64(2))};
        },
        message_id);
  }();
  if (!found) co_return std::move(found).take_error();
  if (!*found) co_return error(ErrorKind::NotFound, "This message is still being moved. Try again in a moment.");
  const Placement& at = **found;
  auto credentials = imap_credentials(app, options.tokens);
  net::TlsTrust trust = options.trust;
  LP_CO_ASSIGN(auto session, co_await borrow_session(state, at.account_id, credentials, std::move(trust)));
  LP_CO_TRY(co_await session->select(at.path));
  const std::string uid = std::to_string(at.uid);
  LP_CO_ASSIGN(auto answers, co_await session->uid_fetch(uid, "BODY.PEEK[]"));
  std::optional<std::string> raw;
  for (const auto& answer : answers)
    if (answer.uid == at.uid)
      if (auto body = answer.body("BODY[]")) raw = std::string(*body);
  if (!raw) co_return error(ErrorKind::NotFound, "This message is no longer on the server.");
  co_await return_session(state, at.account_id, std::move(session));
  co_return std::move(*raw);
}

asio::awaitable<Result<int64_t>> send_message(App& app, StatePtr state, ipc::OutgoingDraft draft,
                                              DeliveryOptions options) {
  Result<accounts::AccountIdentity> sender = [&] {
    auto db = state->db.lock();
    return accounts::load_account_identity(*db, draft.account_id);
  }();
  if (!sender) co_return std::move(sender).take_error();

  LP_CO_ASSIGN(auto attachments, co_await picked_files(app, *state, draft.attachments));
  if (draft.forwarded && !draft.forwarded->indexes.empty()) {
    LP_CO_ASSIGN(auto raw, co_await fetch_raw_message(app, *state, draft.forwarded->message_id, options));
    for (uint64_t index : draft.forwarded->indexes) {
      auto part = parse::forwarded_attachment(raw, index);
      if (!part) co_return error(ErrorKind::Permanent, "An attachment of the forwarded message could not be read.");
      attachments.push_back({std::move(part->name), std::move(part->mime_type), std::move(part->content)});
    }
  }
  std::vector<smtp::OutgoingAttachment> pictures;
  for (const auto& image : draft.inline_images) {
    LP_CO_ASSIGN(auto picture, smtp::split_data_url(image.data_url));
    pictures.push_back({image.cid, std::move(picture.first), std::move(picture.second)});
  }

  LP_CO_ASSIGN(auto built, smtp::build_outgoing_message({.from_name = sender->display_name,
                                                         .from_address = sender->address,
                                                         .to = draft.to,
                                                         .cc = draft.cc,
                                                         .bcc = draft.bcc,
                                                         .subject = draft.subject,
                                                         .html = draft.html,
                                                         .attachments = std::move(attachments),
                                                         .inline_images = std::move(pictures),
                                                         .in_reply_to = draft.in_reply_to,
                                                         .references = draft.references}));
  Result<int64_t> id = [&] {
    auto db = state->db.lock();
    return insert_outbox(*db, draft.account_id, built.raw, draft.send_at, built.mail_from, built.recipients, draft.to,
                         draft.subject);
  }();
  if (!id) co_return std::move(id).take_error();
  state->ticker_wake->signal();
  co_return *id;
}

void register_commands(CommandRegistry& registry, DeliveryOptions options) {
  registry.add<"send_message">([options](App& app, StatePtr state, ipc::OutgoingDraft draft) {
    return send_message(app, std::move(state), std::move(draft), options);
  });
  registry.add<"cancel_send">([](AppState& state, int64_t id) { return cancel_send(state, id); });
  registry.add<"list_outbox">([](AppState& state) { return list_outbox(state); });
}

}  // namespace larkpost::sending
