/*
 * Streams a message's source from the fetch function it is given into a sink, either memory or a
 * file, and refuses sources over the size limit. The stored size is checked first; WithinLimit
 * then checks the announced size, since the stored one may be unknown. For attachments the source
 * goes to an unnamed file, from which write_attachment_file decodes one part into another file.
 */
#include "actions/raw_message.h"

#include "parse/message.h"
#include "store/pending_ops.h"

#include <algorithm>

namespace larkpost::actions {

namespace {

// Refuses a source over the limit as soon as its size is known, before any of its bytes.
class WithinLimit : public SourceSink {
 public:
  explicit WithinLimit(SourceSink& inner) : inner_(inner) {}
  Status begin(uint64_t size) override {
    // A source of exactly 104857600 bytes still passes; one byte more is refused and the inner
    // sink's begin is not called.
    if (size > kMaxRawMessageBytes) return error(ErrorKind::Permanent, too_large_text(size));
    return inner_.begin(size);
  }
  Status write(std::string_view bytes) override { return inner_.write(bytes); }

 private:
  SourceSink& inner_;
};

}  // namespace

Status WholeSource::begin(uint64_t size) {
  bytes.clear();
  // Announced by the server: reserved only as far as a readable message goes.
  bytes.reserve(static_cast<size_t>(std::min(size, kMaxRawMessageBytes)));
  return {};
}

Status WholeSource::write(std::string_view more) {
  bytes.append(more);
  return {};
}

std::string too_large_text(uint64_t size) {
  // Rounds up to decimal megabytes: 104857601 bytes give 104 plus 1, so 105. Adding the remainder
  // test afterwards cannot overflow, as adding 999999 to a very large size first could.
  const uint64_t megabytes = size / 1'000'000 + (size % 1'000'000 != 0);
  return "This message (" + std::to_string(megabytes) +
         " MB) is too large to download here. Open it in the mail service's web page instead.";
}

std::optional<std::string> too_large_refusal(int64_t size) {
  // The sign is tested before the cast, because a negative size would turn into a huge unsigned
  // one and be refused.
  if (size <= 0 || static_cast<uint64_t>(size) <= kMaxRawMessageBytes) return std::nullopt;
  return too_large_text(static_cast<uint64_t>(size));
}

Task<void> fetch_message_source(App& app, StatePtr state, int64_t id, const RawFetch& fetch, SourceSink& sink) {
  // The lambda's scope releases the database lock before the fetch is awaited, so a slow server
  // does not keep other users of the database waiting.
  Result<int64_t> stored_size = [&] {
    auto db = state->db.lock();
    return store::stored_message_size(*db, id);
  }();
  if (!stored_size) co_return std::move(stored_size).take_error();
  if (auto refusal = too_large_refusal(*stored_size)) co_return error(ErrorKind::Permanent, std::move(*refusal));
  WithinLimit limited(sink);
  co_return co_await fetch(app, std::move(state), id, limited);
}

Status SourceToFile::write(std::string_view bytes) {
  if (auto written = file_.write(bytes); !written) return error(failure_ + written.error());
  return {};
}

Task<OpenFile> fetch_to_unnamed_file(App& app, StatePtr state, int64_t id, const RawFetch& fetch,
                                     const std::filesystem::path& folder, const std::string& failure) {
  auto opened = open_unnamed_file(folder);
  if (!opened) co_return error(failure + opened.error());
  OpenFile file = std::move(opened).value();
  // The sink only refers to `file`, so the file is moved out to the caller after the fetch has
  // finished with it.
  SourceToFile into(file, failure);
  LP_CO_TRY(co_await fetch_message_source(app, std::move(state), id, fetch, into));
  co_return std::move(file);
}

Status write_attachment_file(const OpenFile& message, uint64_t index, const OpenFile& target,
                             const std::string& failure) {
  auto written = parse::write_attachment(message.fd(), static_cast<size_t>(index), target.fd());
  if (!written) return error(failure + written.error());
  // The parser's answer has two layers: an error means the work failed, while a plain false means
  // it ran but found no attachment to write.
  if (!*written) return error("That attachment could not be read.");
  return {};
}

}  // namespace larkpost::actions
