#pragma once
// A message's complete source, fetched from its server when a reading command needs the bytes
// (the database keeps no copy). The fetch itself is handed in, so the commands can be served by
// the IMAP session pool in the program and by a stand-in in tests.
#include "actions/file_writes.h"
#include "app/commands.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkpost::actions {

// Takes a message's source as it arrives from the server, so that no command holds more of it
// than it needs.
class SourceSink {
 public:
  virtual ~SourceSink() = default;
  // The source's length, told once before its first bytes; a failure refuses the source, and
  // the fetch answers it.
  virtual Status begin(uint64_t size) = 0;
  virtual Status write(std::string_view bytes) = 0;
};

// The whole source in memory, for the one caller that needs it whole (forwarding attachments).
class WholeSource : public SourceSink {
 public:
  Status begin(uint64_t size) override;
  Status write(std::string_view bytes) override;
  std::string bytes;
};

// Fetches the source of message `id`, byte for byte, into `sink`, or answers the text that says
// why not (a failure of the sink's among them).
using RawFetch = std::function<Task<void>(App& app, StatePtr state, int64_t id, SourceSink& sink)>;

// A message of more bytes than this is not downloaded for reading; it is refused with
// too_large_refusal. The body fetch passes it over the same way.
inline constexpr uint64_t kMaxRawMessageBytes = uint64_t{100} * 1024 * 1024;

// "This message (<n> MB) is too large to download here. …" for a message of `size` bytes.
std::string too_large_text(uint64_t size);

// too_large_text for a message of `size` bytes over kMaxRawMessageBytes; none for one within it
// or of unknown size (0).
std::optional<std::string> too_large_refusal(int64_t size);

// `fetch` within the size limit: a message whose stored size is over it is refused before any
// server traffic, and so is one whose source the server announces over it.
Task<void> fetch_message_source(App& app, StatePtr state, int64_t id, const RawFetch& fetch, SourceSink& sink);

// Writes the source into an open file as it arrives; a failed write reads `failure` followed by
// the system's text.
class SourceToFile : public SourceSink {
 public:
  SourceToFile(const OpenFile& file, std::string failure) : file_(file), failure_(std::move(failure)) {}
  Status begin(uint64_t) override { return {}; }
  Status write(std::string_view bytes) override;

 private:
  const OpenFile& file_;
  std::string failure_;
};

// fetch_message_source into a file without a name in `folder` (readable by the user alone, gone
// once closed); the file's failures read `failure` followed by the system's text.
Task<OpenFile> fetch_to_unnamed_file(App& app, StatePtr state, int64_t id, const RawFetch& fetch,
                                     const std::filesystem::path& folder, const std::string& failure);

// Attachment `index` of the message in `message`, decoded into `target`; "That attachment could not
// be read." when there is no such attachment, `failure` and the system's text when writing fails.
Status write_attachment_file(const OpenFile& message, uint64_t index, const OpenFile& target,
                             const std::string& failure);

}  // namespace larkpost::actions
