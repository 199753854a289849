#pragma once
// The thin layer over GMime that the parsers share: one-time initialisation, owned references,
// the top-level headers as the message wrote them, and decoded part contents.
#include "core/result.h"

#include <gmime/gmime.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::parse::mime {

// Bounds on what GMime is given to read, far past what genuine mail holds, so that its work stays
// proportional to the message: the bytes of one top-level header (its first lines within the
// bound are kept), and the lines that start a part (the message ends before the one past it).
inline constexpr size_t kMaxHeaderBytes = 128 * 1024;
inline constexpr size_t kMaxPartDelimiters = 5000;

struct ObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct OptionsFree {
  void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};

// One parsed message together with the parser options its lazily decoded headers refer to.
class Message {
 public:
  // Nothing when GMime cannot read the bytes as a message. The bytes must outlive the Message.
  // Text that follows the header block without the blank line between them (or stands where the
  // header block should be) is read as the body, so it is not lost. GMime reads the bytes within
  // the bounds above.
  static std::optional<Message> parse(std::string_view bytes);
  // The same for a message held in the open file `fd`: GMime reads it through a file stream, so
  // its parts stay in the file rather than being copied into memory.
  static std::optional<Message> parse_file(int fd);

  GMimeMessage* get() const { return message_.get(); }
  // Whether the bytes ended early for holding more parts than GMime is given.
  bool parts_left_out() const { return parts_left_out_; }
  GMimeParserOptions* options() const { return options_.get(); }
  // The top-level part's headers in the order in which they stand: GMime keeps the Content-*
  // headers on the body part, so those follow the message's own.
  std::vector<GMimeHeader*> headers() const;
  // The last top-level header of that name (ASCII case ignored).
  GMimeHeader* last_header(std::string_view name) const;
  // The header's value as it stands in the message bytes, with every NUL (which ends GMime's own
  // copy early) and every NUL that parameter or encoded-word decoding would produce turned into
  // "_", so that a decoded parameter is never cut short.
  std::string parameter_source(GMimeHeader* header) const;

 private:
  // Parses the stream's message with the program's parser options.
  bool construct(GMimeStream* stream);

  std::unique_ptr<GMimeParserOptions, OptionsFree> options_;
  Ref<GMimeMessage> message_;
  // The bytes GMime read, when they had to be mended first; `bytes_` points into them.
  std::shared_ptr<const std::string> mended_;
  // The read-only mapping of a file given to parse_file; `bytes_` points into it.
  std::shared_ptr<const std::string_view> mapped_;
  std::string_view bytes_;
  bool parts_left_out_ = false;
};

std::string_view header_name(GMimeHeader* header);
// The bytes after the colon up to the end of the header, folding included, nothing decoded.
std::string_view header_raw_value(GMimeHeader* header);
// The value unfolded and with encoded words and charsets decoded, as valid UTF-8.
std::string header_text(GMimeHeader* header);

// The part's content with its transfer encoding undone.
std::string decoded_content(GMimePart* part);
// The content of a text part converted from its declared charset to UTF-8. A missing, unknown or
// lying charset falls back to UTF-8 when the bytes are valid UTF-8, else to Windows-1252.
std::string decoded_text(GMimePart* part);
// Bytes of no declared charset as UTF-8: kept when they are valid UTF-8, else read as
// Windows-1252.
std::string text_from_unknown_charset(std::string_view bytes);
// An attached message as text.
std::string message_part_text(GMimeMessagePart* part);
// What attachment_bytes would give for the part (its decoded content, or an attached message as
// text), written to the open file `fd`; the system's text when writing fails.
Status write_content(GMimeObject* part, int fd);

bool has_header(GMimeObject* object, const char* name);

}  // namespace larkpost::parse::mime
