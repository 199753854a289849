/*
 * Turns a draft into a finished message and puts it in the outbox; the SMTP transfer happens
 * later, from the stored row. send_message loads the sender, gathers picked files, forwarded parts
 * and inline pictures, builds the message, inserts it and wakes the ticker. The insert comes after
 * all steps that can refuse the draft, so a failure leaves no row behind. Database locks are
 * confined to small lambdas and released before the coroutine suspends.
 */
#include "sending/send.h"

#include "accounts/accounts.h"
#include "actions/picked_files.h"
#include "core/utf8.h"
#include "parse/message.h"
#include "sending/outbox.h"
#include "sending/unsubscribe.h"
#include "smtp/outgoing.h"
#include "sync/raw_fetch.h"
#include "sync/sessions.h"

#include <filesystem>
#include <memory>

namespace larkpost::sending {

namespace {

// Keeps the last path component, so the recipient does not see the sender's folders. A path ending
// in a slash has an empty file name and becomes "attachment", as does a name that is not valid
// UTF-8.
std::string attachment_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !is_valid_utf8(name)) return "attachment";
  return name;
}

// Reads the files one by one in the given order, and the first refusal or failed read ends the
// whole send. The references stay valid across suspensions because send_message awaits this call
// while holding the state and the draft.
asio::awaitable<Result<std::vector<smtp::OutgoingAttachment>>> picked_files(App& app, AppState& state,
                                                                            const std::vector<std::string>& paths) {
  std::vector<smtp::OutgoingAttachment> out;
  for (const auto& path : paths) {
    // Checked before the file is opened, so a path in the draft is not enough by itself to get a
    // file attached. The lambda ends the lock before the read below is awaited.
    Result<bool> picked = [&] {
      auto db = state.db.lock();
      return actions::is_picked_file(*db, path);
    }();
    if (!picked) co_return std::move(picked).take_error();
    if (!*picked)
      co_return error(ErrorKind::Permanent, path + " was not chosen with \"Attach\". Remove it and attach it again.");
    std::string name = attachment_name(path);
    // The read is handed to run_blocking to keep file access off the coroutine's own thread. The
    // path is captured by copy, so the task does not depend on the loop variable.
    auto read = [path] { return actions::read_whole_file(path); };
    auto bytes = co_await app.runtime().run_blocking(std::move(read));
    if (!bytes) co_return error(ErrorKind::Permanent, "Could not read " + name + ": " + bytes.error());
    out.push_back({name, smtp::content_type_for_name(name), std::move(*bytes)});
  }
  co_return out;
}

}  // namespace

asio::awaitable<Result<int64_t>> send_message(App& app, StatePtr state, ipc::OutgoingDraft draft,
                                              DeliveryOptions options) {
  Result<accounts::AccountIdentity> sender = [&] {
    auto db = state->db.lock();
    return accounts::load_account_identity(*db, draft.account_id);
  }();
  if (!sender) co_return std::move(sender).take_error();

  LP_CO_ASSIGN(auto attachments, co_await picked_files(app, *state, draft.attachments));
  // The original message is fetched only when at least one of its parts was chosen, so a plain
  // forward needs no IMAP access here.
  if (draft.forwarded && !draft.forwarded->indexes.empty()) {
    const imap::CredentialsProvider credentials = imap_credentials(app, options.tokens);
    auto fetched = co_await sync::fetch_raw_message(*state, draft.forwarded->message_id, credentials, options.trust);
    if (!fetched) {
      Error failure = std::move(fetched).take_error();
      // Only the text is replaced; the rest of the error, its kind included, reaches the caller as
      // it was.
      failure.text = sync::message_failure_text(app, draft.forwarded->message_id, failure.text);
      co_return failure;
    }
    const std::string raw = std::move(fetched).value();
    // Forwarded parts follow the picked files, in the order of the indexes. One unreadable part
    // stops the send, so the message does not leave with an attachment missing.
    for (uint64_t index : draft.forwarded->indexes) {
      auto part = parse::forwarded_attachment(raw, index);
      if (!part) co_return error(ErrorKind::Permanent, "An attachment of the forwarded message could not be read.");
      attachments.push_back({std::move(part->name), std::move(part->mime_type), std::move(part->content)});
    }
  }
  // A message of its own id: the recipient's reply names it, and the Sent copy is the same message.
  LP_CO_ASSIGN(std::string message_id, smtp::generate_message_id(sender->address));
  std::vector<smtp::OutgoingAttachment> pictures;
  for (const auto& image : draft.inline_images) {
    // The two halves fill the content type and the bytes, while the cid takes the place that holds
    // the file name for ordinary attachments.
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
                                                         .references = draft.references,
                                                         .message_id = std::move(message_id)},
                                                        std::chrono::system_clock::from_time_t(options.now())));
  Result<int64_t> id = [&] {
    auto db = state->db.lock();
    // The envelope sender and recipients come from the built message, whereas draft.to and the
    // subject are stored for display in the outbox list.
    return insert_outbox(*db, draft.account_id, built.raw, draft.send_at, built.mail_from, built.recipients, draft.to,
                         draft.subject);
  }();
  if (!id) co_return std::move(id).take_error();
  // Signalled after the row is stored and the lock released, so the woken ticker can find the new
  // message.
  state->ticker_wake->signal();
  // The same id is what cancel_send expects for taking the message back.
  co_return *id;
}

void register_commands(CommandRegistry& registry, DeliveryOptions options) {
  // The options are captured by copy and copied again for each call, so a running send does not
  // depend on the registry or on another send.
  registry.add<"send_message">([options](App& app, StatePtr state, ipc::OutgoingDraft draft) {
    return send_message(app, std::move(state), std::move(draft), options);
  });
  registry.add<"cancel_send">([](AppState& state, int64_t id) { return cancel_send(state, id); });
  registry.add<"list_outbox">([](AppState& state) { return list_outbox(state); });
  registry.add<"unsubscribe">(
      [](App& app, StatePtr state, int64_t id) { return unsubscribe(app, std::move(state), id, {}); });
}

}  // namespace larkpost::sending
