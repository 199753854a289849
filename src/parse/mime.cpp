#include "parse/mime.h"

#include "parse/text.h"

#include <mutex>

namespace larkpost::parse::mime {
namespace {

// GMime follows nested multiparts by recursion; past this many multipart headers a hostile
// message could exhaust the stack of the thread parsing it.
constexpr size_t kMaxMultipartHeaders = 500;

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Counts header lines of the form "Content-Type: multipart..." (folding included).
size_t count_multipart_headers(std::string_view bytes) {
  constexpr std::string_view kName = "content-type:";
  size_t count = 0;
  size_t line = 0;
  while (line < bytes.size()) {
    if (starts_with_ascii_nocase(bytes.substr(line), kName)) {
      size_t pos = line + kName.size();
      while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\t' || bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
      if (starts_with_ascii_nocase(bytes.substr(pos), "multipart")) ++count;
    }
    size_t next = bytes.find('\n', line);
    if (next == std::string_view::npos) break;
    line = next + 1;
  }
  return count;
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

}  // namespace

std::optional<Message> Message::parse(std::string_view bytes) {
  ensure_initialized();
  if (count_multipart_headers(bytes) > kMaxMultipartHeaders) return std::nullopt;
  Message out;
  out.options_.reset(g_mime_parser_options_new());
  static const char* kFallbackCharsets[] = {"UTF-8", "windows-1252", "iso-8859-1", nullptr};
  g_mime_parser_options_set_fallback_charsets(out.options_.get(), kFallbackCharsets);
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  out.message_.reset(g_mime_parser_construct_message(parser.get(), out.options_.get()));
  if (!out.message_) return std::nullopt;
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
  if (is_valid_utf8(bytes)) return bytes;
  if (auto converted = convert_charset(bytes, "windows-1252")) return make_valid_utf8(*converted);
  return make_valid_utf8(bytes);
}

std::string message_part_text(GMimeMessagePart* part) {
  GMimeMessage* message = g_mime_message_part_get_message(part);
  if (!message) return {};
  Ref<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out.get());
  return stream_bytes(out.get());
}

bool has_header(GMimeObject* object, const char* name) {
  return g_mime_object_get_header(object, name) != nullptr;
}

}  // namespace larkpost::parse::mime
