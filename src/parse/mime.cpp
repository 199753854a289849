#include "parse/mime.h"

#include "parse/text.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace larkpost::parse::mime {
namespace {

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string stream_bytes(GMimeStream* stream) {
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// Runs the bytes through a charset filter; nothing when GMime knows no converter for the charset.
std::optional<std::string> convert_charset(const std::string& bytes, const char* charset) {
  GMimeFilter* filter = g_mime_filter_charset_new(charset, "UTF-8");
  if (!filter) return std::nullopt;
  Ref<GMimeStream> out(g_mime_stream_mem_new());
  Ref<GMimeStream> filtered(g_mime_stream_filter_new(out.get()));
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), filter);
  g_object_unref(filter);
  g_mime_stream_write(filtered.get(), bytes.data(), bytes.size());
  g_mime_stream_flush(filtered.get());
  return stream_bytes(out.get());
}

// A header line: a field name of visible ASCII, blanks, then the colon.
bool is_header_line(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] > 0x20 && line[i] < 0x7F && line[i] != ':') ++i;
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

bool is_text_line(std::string_view line) {
  return std::none_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

// One change to the bytes GMime is given: [from, to) replaced by `insert`.
struct Edit {
  size_t from;
  size_t to;
  std::string_view insert;
};

// The line at `pos` without its line end, and where the next line starts.
std::pair<std::string_view, size_t> line_at(std::string_view bytes, size_t pos) {
  const size_t eol = bytes.find('\n', pos);
  const size_t next = eol == std::string_view::npos ? bytes.size() : eol + 1;
  std::string_view line = bytes.substr(pos, (eol == std::string_view::npos ? bytes.size() : eol) - pos);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return {line, next};
}

// The top-level header block: a header longer than kMaxHeaderBytes keeps only its first lines
// within the bound (GMime reads a header's whole value, and decodes it, before anything is cut).
// Text that follows the headers without the blank line between them (or stands where they should
// be) gets that blank line, so it is read as the body. Answers where the body starts.
size_t mend_header_block(std::string_view bytes, std::vector<Edit>& edits) {
  size_t pos = 0;
  // An mbox separator line may precede the headers.
  if (bytes.starts_with("From ")) pos = line_at(bytes, 0).second;
  size_t header_start = std::string_view::npos;
  auto close_header = [&](size_t end) {
    if (header_start == std::string_view::npos || end - header_start <= kMaxHeaderBytes) return;
    std::string_view kept = bytes.substr(header_start, kMaxHeaderBytes);
    const size_t last_line_end = kept.rfind('\n');
    if (last_line_end != std::string_view::npos) {
      edits.push_back({header_start + last_line_end + 1, end, ""});
    } else {
      edits.push_back({header_start + kMaxHeaderBytes, end, "\r\n"});
    }
  };
  bool first = true;
  while (pos < bytes.size()) {
    auto [line, next] = line_at(bytes, pos);
    if (line.empty()) {
      close_header(pos);
      return next;
    }
    const bool continuation = !first && (line.front() == ' ' || line.front() == '\t');
    if (!continuation) {
      close_header(pos);
      // Bytes that do not start with a line of text are no message at all.
      if (!is_header_line(line)) {
        if (!first || is_text_line(line)) edits.push_back({pos, pos, "\r\n"});
        return pos;
      }
      header_start = pos;
    }
    first = false;
    pos = next;
  }
  close_header(bytes.size());
  return bytes.size();
}

// The values of every "boundary" parameter written in the bytes, trailing blanks removed. A value
// GMime would decode first (RFC 2231 or an encoded word) cannot be matched as written: then
// `encoded` is set.
std::unordered_set<std::string_view> written_boundaries(std::string_view bytes, bool& encoded) {
  constexpr std::string_view kName = "boundary";
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::unordered_set<std::string_view> values;
  for (size_t at = 0; at + kName.size() < bytes.size(); ++at) {
    if (g_ascii_tolower(bytes[at]) != 'b' || !starts_with_ascii_nocase(bytes.substr(at), kName)) continue;
    size_t i = at + kName.size();
    while (i < bytes.size() && is_blank(bytes[i])) ++i;
    if (i < bytes.size() && bytes[i] == '*') encoded = true;
    if (i >= bytes.size() || bytes[i] != '=') continue;
    ++i;
    while (i < bytes.size() && is_blank(bytes[i])) ++i;
    size_t start = i;
    if (i < bytes.size() && bytes[i] == '"') {
      // A quoted value; a backslash escape keeps it from matching as written, so it counts as
      // encoded.
      start = ++i;
      while (i < bytes.size() && bytes[i] != '"' && bytes[i] != '\n') {
        if (bytes[i] == '\\') encoded = true;
        ++i;
      }
    } else {
      while (i < bytes.size() && !is_blank(bytes[i]) && bytes[i] != ';' && bytes[i] != '"') ++i;
    }
    std::string_view value = bytes.substr(start, i - start);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    if (value.starts_with("=?")) encoded = true;
    if (!value.empty()) values.insert(value);
    at = i - 1;
  }
  return values;
}

// GMime builds an object of about a kilobyte and a half for every part, and every line "--" and a
// boundary starts one: a message of nothing but such lines would cost a hundred times its size.
// The bytes from the line that would pass kMaxPartDelimiters on are left out (answers true then).
// Lines are counted when they name a boundary written in the message (or, when one is written
// encoded, whenever they start with "--"), which is never fewer than GMime follows.
bool limit_parts(std::string_view bytes, size_t body_start, std::vector<Edit>& edits) {
  bool encoded = false;
  const std::unordered_set<std::string_view> boundaries = written_boundaries(bytes, encoded);
  if (boundaries.empty() && !encoded) return false;
  size_t delimiters = 0;
  for (size_t pos = body_start; pos < bytes.size();) {
    auto [line, next] = line_at(bytes, pos);
    if (line.starts_with("--")) {
      std::string_view name = line.substr(2);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      const bool delimiter = encoded || boundaries.contains(name) ||
                             (name.ends_with("--") && boundaries.contains(name.substr(0, name.size() - 2)));
      if (delimiter && ++delimiters > kMaxPartDelimiters) {
        edits.push_back({pos, bytes.size(), ""});
        return true;
      }
    }
    pos = next;
  }
  return false;
}

// The bytes as GMime should read them, or nothing when they need no change. `parts_left_out` tells
// whether the bytes end early.
std::optional<std::string> mended(std::string_view bytes, bool& parts_left_out) {
  std::vector<Edit> edits;
  const size_t body_start = mend_header_block(bytes, edits);
  parts_left_out = limit_parts(bytes, body_start, edits);
  if (edits.empty()) return std::nullopt;
  std::string out;
  size_t pos = 0;
  for (const Edit& edit : edits) {
    out.append(bytes.substr(pos, edit.from - pos));
    out.append(edit.insert);
    pos = edit.to;
  }
  out.append(bytes.substr(pos));
  return out;
}

}  // namespace

std::optional<Message> Message::parse(std::string_view bytes) {
  ensure_initialized();
  Message out;
  if (auto changed = mended(bytes, out.parts_left_out_)) {
    out.mended_ = std::make_shared<const std::string>(std::move(*changed));
    bytes = *out.mended_;
  }
  out.bytes_ = bytes;
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  if (!out.construct(stream.get())) return std::nullopt;
  return out;
}

bool Message::construct(GMimeStream* stream) {
  options_.reset(g_mime_parser_options_new());
  static const char* kFallbackCharsets[] = {"UTF-8", "windows-1252", "iso-8859-1", nullptr};
  g_mime_parser_options_set_fallback_charsets(options_.get(), kFallbackCharsets);
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
  message_.reset(g_mime_parser_construct_message(parser.get(), options_.get()));
  return message_ != nullptr;
}

std::optional<Message> Message::parse_file(int fd) {
  ensure_initialized();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) return std::nullopt;
  const auto size = static_cast<size_t>(info.st_size);
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapping == MAP_FAILED) return std::nullopt;
  Message out;
  // The mapping is the file's pages, not a copy: the header checks read it, and so do the
  // parameter names later; it goes with the last Message that refers to it.
  out.mapped_ = std::shared_ptr<const std::string_view>(new std::string_view(static_cast<const char*>(mapping), size),
                                                        [size](const std::string_view* view) {
                                                          ::munmap(const_cast<char*>(view->data()), size);
                                                          delete view;
                                                        });
  out.bytes_ = *out.mapped_;
  Ref<GMimeStream> stream;
  if (auto changed = mended(out.bytes_, out.parts_left_out_)) {
    // Rare mail that GMime must be given mended is read from memory, as parse() does.
    out.mended_ = std::make_shared<const std::string>(std::move(*changed));
    out.bytes_ = *out.mended_;
    stream.reset(g_mime_stream_mem_new_with_buffer(out.bytes_.data(), out.bytes_.size()));
  } else {
    const int own = ::dup(fd);
    if (own < 0) return std::nullopt;
    // The whole file, wherever its offset stands after the writing.
    stream.reset(g_mime_stream_fs_new_with_bounds(own, 0, -1));
  }
  if (!out.construct(stream.get())) return std::nullopt;
  return out;
}

std::vector<GMimeHeader*> Message::headers() const {
  std::vector<GMimeHeader*> out;
  auto add_list = [&](GMimeObject* object) {
    if (!object) return;
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) out.push_back(g_mime_header_list_get_header_at(list, i));
  };
  add_list(GMIME_OBJECT(message_.get()));
  add_list(g_mime_message_get_mime_part(message_.get()));
  return out;
}

GMimeHeader* Message::last_header(std::string_view name) const {
  GMimeHeader* found = nullptr;
  for (GMimeHeader* header : headers()) {
    if (iequals_ascii(header_name(header), name)) found = header;
  }
  return found;
}

namespace {

// Replaces the encodings of NUL inside encoded words ("=00" in Q, a zero byte in B) by "_".
std::string encoded_word_without_nul(char encoding, std::string_view text) {
  std::string out(text);
  if (encoding == 'q') {
    for (size_t at = out.find("=00"); at != std::string::npos; at = out.find("=00", at + 3)) out.replace(at, 3, "=5F");
    return out;
  }
  gsize length = 0;
  guchar* decoded = g_base64_decode(out.c_str(), &length);
  std::string bytes(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  if (bytes.find('\0') == std::string::npos) return out;
  for (char& c : bytes)
    if (c == '\0') c = '_';
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  out = encoded;
  g_free(encoded);
  return out;
}

std::string without_nul(std::string_view value) {
  std::string out;
  bool extended = false;  // inside an RFC 2231 value (name*=...), where "%00" decodes to NUL
  for (size_t i = 0; i < value.size();) {
    char c = value[i];
    if (c == '\0') {
      out += '_';
      ++i;
    } else if (extended && value.substr(i, 3) == "%00") {
      out += "%5F";
      i += 3;
    } else if (value.substr(i, 2) == "=?") {
      size_t charset_end = value.find('?', i + 2);
      size_t text_start = charset_end == std::string_view::npos ? charset_end : charset_end + 3;
      size_t end = text_start < value.size() && value[text_start - 1] == '?' ? value.find("?=", text_start)
                                                                             : std::string_view::npos;
      if (end == std::string_view::npos) {
        out += c;
        ++i;
        continue;
      }
      char encoding = g_ascii_tolower(value[charset_end + 1]);
      out.append(value.substr(i, text_start - i));
      out += encoded_word_without_nul(encoding, value.substr(text_start, end - text_start));
      out += "?=";
      i = end + 2;
    } else {
      if (c == ';') extended = false;
      if (c == '*' && i + 1 < value.size() && value[i + 1] == '=') extended = true;
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string Message::parameter_source(GMimeHeader* header) const {
  std::string_view name = header_name(header);
  gint64 offset = g_mime_header_get_offset(header);
  std::string_view value = header_raw_value(header);
  if (offset >= 0 && static_cast<size_t>(offset) < bytes_.size()) {
    std::string_view rest = bytes_.substr(static_cast<size_t>(offset));
    size_t colon = name.size();
    while (colon < rest.size() && (rest[colon] == ' ' || rest[colon] == '\t')) ++colon;
    if (starts_with_ascii_nocase(rest, name) && colon < rest.size() && rest[colon] == ':') {
      size_t end = colon + 1;
      for (;;) {
        end = rest.find('\n', end);
        if (end == std::string_view::npos || end + 1 >= rest.size() || (rest[end + 1] != ' ' && rest[end + 1] != '\t'))
          break;
        ++end;
      }
      value = rest.substr(colon + 1, end == std::string_view::npos ? std::string_view::npos : end - colon - 1);
    }
  }
  return without_nul(value);
}

std::string_view header_name(GMimeHeader* header) {
  const char* name = g_mime_header_get_name(header);
  return name ? std::string_view(name) : std::string_view();
}

std::string_view header_raw_value(GMimeHeader* header) {
  const char* raw = g_mime_header_get_raw_value(header);
  return raw ? std::string_view(raw) : std::string_view();
}

std::string header_text(GMimeHeader* header) {
  const char* value = g_mime_header_get_value(header);
  return value ? make_valid_utf8(value) : std::string();
}

std::string decoded_content(GMimePart* part) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (!wrapper) return {};
  Ref<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(wrapper, out.get());
  return stream_bytes(out.get());
}

std::string decoded_text(GMimePart* part) {
  std::string bytes = decoded_content(part);
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  bool declared_unicode = !charset || iequals_ascii(charset, "utf-8") || iequals_ascii(charset, "us-ascii");
  if (!declared_unicode) {
    if (auto converted = convert_charset(bytes, charset)) return make_valid_utf8(*converted);
  }
  return text_from_unknown_charset(bytes);
}

std::string text_from_unknown_charset(std::string_view bytes) {
  std::string text(bytes);
  if (is_valid_utf8(text)) return text;
  if (auto converted = convert_charset(text, "windows-1252")) return make_valid_utf8(*converted);
  return make_valid_utf8(text);
}

std::string message_part_text(GMimeMessagePart* part) {
  GMimeMessage* message = g_mime_message_part_get_message(part);
  if (!message) return {};
  Ref<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out.get());
  return stream_bytes(out.get());
}

Status write_content(GMimeObject* part, int fd) {
  const int own = ::dup(fd);
  if (own < 0) return error(std::strerror(errno));
  Ref<GMimeStream> out(g_mime_stream_fs_new(own));
  ssize_t written = 0;
  if (GMIME_IS_MESSAGE_PART(part)) {
    if (GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part)))
      written = g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out.get());
  } else if (GMIME_IS_PART(part)) {
    if (GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(part)))
      written = g_mime_data_wrapper_write_to_stream(wrapper, out.get());
  }
  if (written < 0 || g_mime_stream_flush(out.get()) != 0) return error(std::strerror(errno));
  return {};
}

bool has_header(GMimeObject* object, const char* name) { return g_mime_object_get_header(object, name) != nullptr; }

}  // namespace larkpost::parse::mime
