/*
 * Lets the user save an attachment or a whole message, and produces the source text for the
 * viewer. Both save paths ask for a file name first, write into a ReplacingFile and commit it
 * last, so an earlier failure returns before the chosen file is replaced. An attachment needs the
 * full source on disk before it can be decoded, while a whole message streams straight into its
 * target.
 */
#include "actions/saving.h"

#include "actions/file_names.h"
#include "actions/file_writes.h"
#include "core/utf8.h"
#include "parse/text.h"

#include <algorithm>

namespace larkpost::actions {
namespace {

constexpr std::string_view kSaveFailure = "Could not save the file: ";

// The path the user chose, or nothing when the dialog was cancelled.
Task<std::optional<std::string>> choose_save_path(App& app, std::string_view name) {
  // The suggested name is computed here and stored in the lambda, so the blocking work does not
  // depend on the caller's string_view.
  auto show = [&dialog = app.desktop().file_dialog(), suggested = suggested_save_name(name)] {
    return dialog.choose_save_path(suggested);
  };
  co_return co_await app.runtime().run_blocking(std::move(show));
}

// The file that replaces the chosen one once complete.
Result<ReplacingFile> replacing(const std::string& path) {
  auto created = ReplacingFile::create(path);
  if (!created) return error(std::string(kSaveFailure) + created.error());
  return created;
}

// The rename works on the caller's object by reference; both callers keep it alive by awaiting
// this task.
Task<void> commit(App& app, ReplacingFile& file) {
  auto rename = [&file]() -> Status {
    if (auto done = file.commit(); !done) return error(std::string(kSaveFailure) + done.error());
    return {};
  };
  co_return co_await app.runtime().run_blocking(std::move(rename));
}

// The start of the source, as much as the viewer shows, and its length.
class SourceStart : public SourceSink {
 public:
  Status begin(uint64_t size) override {
    size_ = size;
    start_.clear();
    return {};
  }
  Status write(std::string_view bytes) override {
    // Takes only what still fits: with 999,990 bytes held, 10 of the next 50 are added. The min
    // keeps the subtraction from wrapping below zero, and once full the sink goes on accepting
    // bytes without storing them, so the fetch is not failed.
    start_.append(bytes.substr(0, kSourceViewBytes - std::min(kSourceViewBytes, start_.size())));
    return {};
  }
  // Passes the announced size rather than the stored length, which stops at the limit and could
  // not show that text was cut.
  std::string view() const { return source_view(start_, size_); }

 private:
  std::string start_;
  uint64_t size_ = 0;
};

}  // namespace

Task<bool> save_attachment(App& app, StatePtr state, int64_t id, uint64_t index, std::string name,
                           const RawFetch& fetch) {
  LP_CO_ASSIGN(std::optional<std::string> path, co_await choose_save_path(app, name));
  if (!path) co_return false;
  // The message waits beside the chosen file, where the attachment is going anyway.
  const std::string failure(kSaveFailure);
  LP_CO_ASSIGN(OpenFile message, co_await fetch_to_unnamed_file(app, state, id, fetch,
                                                                std::filesystem::path(*path).parent_path(), failure));
  // Created only after the fetch has succeeded, so a refused or failed download does not get as
  // far as making a replacement file.
  LP_CO_ASSIGN(ReplacingFile target, replacing(*path));
  auto decode = [&]() { return write_attachment_file(message, index, target.file(), failure); };
  LP_CO_TRY(co_await app.runtime().run_blocking(std::move(decode)));
  LP_CO_TRY(co_await commit(app, target));
  co_return true;
}

Task<bool> save_message(App& app, StatePtr state, int64_t id, std::string name, const RawFetch& fetch) {
  LP_CO_ASSIGN(std::optional<std::string> path, co_await choose_save_path(app, name));
  if (!path) co_return false;
  LP_CO_ASSIGN(ReplacingFile target, replacing(*path));
  SourceToFile into(target.file(), std::string(kSaveFailure));
  LP_CO_TRY(co_await fetch_message_source(app, state, id, fetch, into));
  LP_CO_TRY(co_await commit(app, target));
  co_return true;
}

std::string source_view(std::string_view start, uint64_t size) {
  // A character that the limit splits ends the text as one U+FFFD.
  std::string text = make_valid_utf8(start.substr(0, kSourceViewBytes));
  // A source of exactly 1,000,000 bytes gets no notice; from 1,000,001 on it does. The comparison
  // uses the source's size in bytes, because repairing the UTF-8 can change the text's length.
  if (size > kSourceViewBytes) text.append("\n\n").append(parse::kCutNotice);
  return text;
}

Task<std::string> message_source(App& app, StatePtr state, int64_t id, const RawFetch& fetch) {
  SourceStart start;
  LP_CO_TRY(co_await fetch_message_source(app, std::move(state), id, fetch, start));
  co_return start.view();
}

}  // namespace larkpost::actions
