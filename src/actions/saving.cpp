#include "actions/saving.h"

#include "actions/file_names.h"
#include "actions/file_writes.h"
#include "core/utf8.h"
#include "parse/message.h"
#include "parse/text.h"

namespace larkpost::actions {
namespace {

// The path the user chose, or nothing when the dialog was cancelled.
Task<std::optional<std::string>> choose_save_path(App& app, std::string_view name) {
  auto show = [&dialog = app.desktop().file_dialog(), suggested = suggested_save_name(name)] {
    return dialog.choose_save_path(suggested);
  };
  co_return co_await app.runtime().run_blocking(std::move(show));
}

Task<void> write_to(App& app, std::string path, std::string bytes) {
  auto write = [path = std::move(path), bytes = std::move(bytes)]() -> Status {
    if (auto written = write_chosen_file(path, bytes); !written) {
      return error("Could not save the file: " + written.error());
    }
    return {};
  };
  co_return co_await app.runtime().run_blocking(std::move(write));
}

}  // namespace

Task<bool> save_attachment(App& app, StatePtr state, int64_t id, uint64_t index, std::string name,
                           const RawFetch& fetch) {
  LP_CO_ASSIGN(std::optional<std::string> path, co_await choose_save_path(app, name));
  if (!path) co_return false;
  LP_CO_ASSIGN(std::string source, co_await fetch_message_source(app, state, id, fetch));
  std::optional<std::string> content = parse::extract_attachment(source, index);
  source.clear();
  source.shrink_to_fit();
  if (!content) co_return error("That attachment could not be read.");
  LP_CO_TRY(co_await write_to(app, std::move(*path), std::move(*content)));
  co_return true;
}

Task<bool> save_message(App& app, StatePtr state, int64_t id, std::string name, const RawFetch& fetch) {
  LP_CO_ASSIGN(std::optional<std::string> path, co_await choose_save_path(app, name));
  if (!path) co_return false;
  LP_CO_ASSIGN(std::string source, co_await fetch_message_source(app, state, id, fetch));
  LP_CO_TRY(co_await write_to(app, std::move(*path), std::move(source)));
  co_return true;
}

std::string source_view(std::string_view source) {
  // A character that the limit splits ends the text as one U+FFFD.
  std::string text = make_valid_utf8(source.substr(0, kSourceViewBytes));
  if (source.size() > kSourceViewBytes) text.append("\n\n").append(parse::kCutNotice);
  return text;
}

Task<std::string> message_source(App& app, StatePtr state, int64_t id, const RawFetch& fetch) {
  LP_CO_ASSIGN(std::string source, co_await fetch_message_source(app, std::move(state), id, fetch));
  co_return source_view(source);
}

}  // namespace larkpost::actions
