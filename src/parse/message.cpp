#include "parse/message.h"

#include "parse/headers.h"
#include "parse/html.h"
#include "parse/message_parts.h"
#include "parse/sanitize_internal.h"
#include "parse/text.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace larkpost::parse {
namespace {

constexpr std::array<std::string_view, 5> kInlinePictureSubtypes = {"png", "jpg", "jpeg", "gif", "webp"};

// Whether the value starts with "type/subtype" written as RFC 2045 tokens.
bool starts_with_media_type(std::string_view value) {
  auto token_length = [&](size_t from) {
    size_t end = from;
    while (end < value.size()) {
      const auto c = static_cast<unsigned char>(value[end]);
      if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?=").find(value[end]) != std::string_view::npos) break;
      ++end;
    }
    return end - from;
  };
  auto skip_blanks = [&](size_t from) {
    while (from < value.size() && (value[from] == ' ' || value[from] == '\t')) ++from;
    return from;
  };
  size_t at = skip_blanks(0);
  const size_t type = token_length(at);
  if (type == 0) return false;
  at = skip_blanks(at + type);
  if (at >= value.size() || value[at] != '/') return false;
  return token_length(skip_blanks(at + 1)) > 0;
}

// A Content-Type that GMime could not read (empty, "???", "text/", a bare "html" or "multipart",
// a quoted type): GMime makes the part application/octet-stream, so the text of the message would
// become a nameless file. RFC 2045 reads such a type as text/plain.
bool has_unreadable_type(GMimeObject* object) {
  if (!GMIME_IS_PART(object)) return false;
  const char* value = g_mime_object_get_header(object, "Content-Type");
  if (!value) return false;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  const char* media = type ? g_mime_content_type_get_media_type(type) : nullptr;
  const char* subtype = type ? g_mime_content_type_get_media_subtype(type) : nullptr;
  const bool fallback = !media || !*media || !subtype || !*subtype ||
                        (iequals_ascii(media, "application") && iequals_ascii(subtype, "octet-stream"));
  return fallback && !starts_with_media_type(value);
}

bool is_text_of(GMimeObject* object, const char* subtype) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type && g_mime_content_type_is_type(type, "text", subtype)) return true;
  return std::string_view(subtype) == "plain" && has_unreadable_type(object);
}

bool is_text_part(GMimeObject* object) {
  return GMIME_IS_PART(object) && (is_text_of(object, "plain") || is_text_of(object, "html"));
}

bool is_marked_attachment(GMimeObject* object) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  return disposition && g_mime_content_disposition_is_attachment(disposition);
}

bool has_file_name(GMimeObject* object) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  return disposition && g_mime_content_disposition_get_parameter(disposition, "filename");
}

bool is_body_candidate(GMimeObject* object) {
  return is_text_part(object) && !is_marked_attachment(object) && !has_file_name(object);
}

bool is_multipart_mixed(GMimeObject* object) {
  GMimeContentType* type = object ? g_mime_object_get_content_type(object) : nullptr;
  return type && g_mime_content_type_is_type(type, "multipart", "mixed");
}

std::string base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

struct InlinePicture {
  GMimeObject* part;
  std::string id;
  std::string subtype;
};

// The pictures the HTML names by "cid:<id>" that are built into it, in part order and within the
// budget.
std::vector<InlinePicture> inline_pictures(const SanitizedHtml& sanitized,
                                           const std::vector<GMimeObject*>& attachments) {
  std::vector<InlinePicture> pictures;
  size_t budget = kInlinePictureBudget;
  for (GMimeObject* part : attachments) {
    const char* content_id = g_mime_object_get_content_id(part);
    if (!GMIME_IS_PART(part) || !content_id || !mime::has_header(part, "Content-Type")) continue;
    std::string_view id = content_id;
    if (id.size() > kMaxMessageIdBytes) continue;
    while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
    if (id.empty()) continue;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const char* media = g_mime_content_type_get_media_type(type);
    const char* subtype_text = g_mime_content_type_get_media_subtype(type);
    if (!media || !subtype_text || !iequals_ascii(media, "image")) continue;
    std::string subtype = ascii_lower(subtype_text);
    if (std::find(kInlinePictureSubtypes.begin(), kInlinePictureSubtypes.end(), subtype) ==
        kInlinePictureSubtypes.end()) {
      continue;
    }
    bool referenced = false;
    for (const CidReference& reference : sanitized.cid_references) referenced = referenced || reference.id == id;
    if (!referenced) continue;
    const size_t size = mime::decoded_content(GMIME_PART(part)).size();
    if (size > budget) continue;
    budget -= size;
    pictures.push_back({part, std::string(id), std::move(subtype)});
  }
  return pictures;
}

// Replaces the exact "cid:<id>" references of the pictures with data URLs.
std::string embed_inline_pictures(SanitizedHtml sanitized, const std::vector<InlinePicture>& pictures) {
  struct Replacement {
    const CidReference* reference;
    std::string data_url;
  };
  std::vector<Replacement> replacements;
  for (const InlinePicture& picture : pictures) {
    std::string data_url =
        "data:image/" + picture.subtype + ";base64," + base64(mime::decoded_content(GMIME_PART(picture.part)));
    for (const CidReference& reference : sanitized.cid_references) {
      if (reference.id == picture.id) replacements.push_back({&reference, data_url});
    }
  }
  if (replacements.empty()) return std::move(sanitized.html);
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.reference->offset < b.reference->offset; });
  std::string out;
  size_t pos = 0;
  for (const Replacement& replacement : replacements) {
    out.append(sanitized.html, pos, replacement.reference->offset - pos);
    out += replacement.data_url;
    pos = replacement.reference->offset + replacement.reference->length;
  }
  out.append(sanitized.html, pos);
  return out;
}

bool is_embedded(const std::vector<InlinePicture>& pictures, GMimeObject* part) {
  return std::any_of(pictures.begin(), pictures.end(), [&](const InlinePicture& p) { return p.part == part; });
}

// The attachment parts without the pictures the HTML body shows in place: the numbering of the
// message detail's list.
std::vector<GMimeObject*> listed_attachments(const MessageParts& parts, const std::vector<InlinePicture>& pictures) {
  std::vector<GMimeObject*> listed;
  for (GMimeObject* part : parts.attachments) {
    if (!is_embedded(pictures, part)) listed.push_back(part);
  }
  return listed;
}

// The HTML body's parts joined in order; the HTML parser reads the later documents' text into the
// first one's body.
std::string html_body_text(const MessageParts& parts) {
  std::string html;
  for (GMimePart* part : parts.html_body) html += mime::decoded_text(part);
  return html;
}

}  // namespace

MessageParts classify_parts(const mime::Message& message) {
  MessageParts parts;
  GMimeObject* top = g_mime_message_get_mime_part(message.get());
  if (!top) return parts;
  struct Item {
    GMimeObject* object;
    GMimeObject* alternative;  // the nearest enclosing multipart/alternative, if any
    GMimeObject* parent;       // the multipart that holds it, if any
  };
  // The body is the first text or HTML part; its other rendering is taken only from the same
  // multipart/alternative. A later inline text part elsewhere (a footer, a forwarded note) stays an
  // attachment, so it never takes the place of the real text.
  bool body_found = false;
  GMimeObject* body_alternative = nullptr;
  GMimeObject* html_parent = nullptr;
  auto add_attachment = [&](GMimeObject* object) {
    if (parts.attachments.size() < kMaxAttachments) parts.attachments.push_back(object);
  };
  std::vector<Item> stack{{top, nullptr, nullptr}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    GMimeObject* object = item.object;
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      GMimeContentType* type = g_mime_object_get_content_type(object);
      bool alternative = type && g_mime_content_type_is_type(type, "multipart", "alternative");
      const int count = g_mime_multipart_get_count(multipart);
      // A boundary that is missing or never appears leaves the whole text in the prologue. (One
      // that does appear there belongs to nesting deeper than GMime follows, which is no text.)
      if (count == 0 && !parts.orphan_text) {
        const char* prologue = g_mime_multipart_get_prologue(multipart);
        const char* boundary = g_mime_multipart_get_boundary(multipart);
        if (prologue && *prologue &&
            (!boundary || !*boundary ||
             std::string_view(prologue).find(std::string("--") + boundary) == std::string_view::npos)) {
          parts.orphan_text = prologue;
        }
      }
      for (int i = count - 1; i >= 0; --i) {
        stack.push_back({g_mime_multipart_get_part(multipart, i), alternative ? object : item.alternative, object});
      }
      continue;
    }
    if (is_body_candidate(object)) {
      const bool html = is_text_of(object, "html");
      if (!body_found || (body_alternative && item.alternative == body_alternative)) {
        if (!body_found) body_alternative = item.alternative;
        body_found = true;
        if (!html) {
          // Otherwise another rendering of a body already chosen.
          if (!parts.text_body) parts.text_body = GMIME_PART(object);
        } else if (parts.html_body.empty()) {
          parts.html_body.push_back(GMIME_PART(object));
          html_parent = item.parent;
        } else if (body_alternative && item.parent == html_parent && is_multipart_mixed(html_parent)) {
          // The HTML rendering goes on after a file placed in the middle of it.
          parts.html_body.push_back(GMIME_PART(object));
        }
        continue;
      }
    }
    add_attachment(object);
  }
  // Text parts that all carry file names, though shown in place: the first such part is read as
  // the body as well, so the text is not only a file.
  if (!body_found) {
    for (GMimeObject* object : parts.attachments) {
      if (!is_text_part(object) || is_marked_attachment(object)) continue;
      if (is_text_of(object, "html")) parts.html_body.push_back(GMIME_PART(object));
      else parts.text_body = GMIME_PART(object);
      break;
    }
  }
  return parts;
}

namespace {

// The parameter as GMime decodes it from the part's own header, or nothing when the header or
// the parameter is missing. Read from the message bytes so that a NUL cannot shorten the name.
std::optional<std::string> header_parameter(const mime::Message& message, GMimeObject* part, const char* header_name,
                                            const char* parameter) {
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(part), header_name);
  if (!header) return std::nullopt;
  std::string source = message.parameter_source(header);
  GMimeParamList* params = nullptr;
  mime::Ref<GObject> owner;
  if (g_ascii_strcasecmp(header_name, "Content-Disposition") == 0) {
    GMimeContentDisposition* disposition = g_mime_content_disposition_parse(message.options(), source.c_str());
    owner.reset(G_OBJECT(disposition));
    params = disposition ? g_mime_content_disposition_get_parameters(disposition) : nullptr;
  } else {
    GMimeContentType* type = g_mime_content_type_parse(message.options(), source.c_str());
    owner.reset(G_OBJECT(type));
    params = type ? g_mime_content_type_get_parameters(type) : nullptr;
  }
  if (!params) return std::nullopt;
  GMimeParam* param = g_mime_param_list_get_parameter(params, parameter);
  if (!param) return std::nullopt;
  const char* value = g_mime_param_get_value(param);
  return std::string(value ? value : "");
}

}  // namespace

AttachmentPart describe_attachment_part(const mime::Message& message, GMimeObject* part) {
  AttachmentPart out;
  auto filename = header_parameter(message, part, "Content-Disposition", "filename");
  auto name = filename ? filename : header_parameter(message, part, "Content-Type", "name");
  out.name = safe_file_name(name ? *name : "attachment");
  if (mime::has_header(part, "Content-Type")) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const char* media = g_mime_content_type_get_media_type(type);
    const char* subtype = g_mime_content_type_get_media_subtype(type);
    out.mime_type = ascii_lower(make_valid_utf8(media ? media : ""));
    if (subtype && *subtype) {
      out.mime_type += '/';
      out.mime_type += ascii_lower(make_valid_utf8(subtype));
    }
    out.mime_type = std::string(utf8_prefix(out.mime_type, kMaxFileNameBytes));
  } else {
    out.mime_type = "application/octet-stream";
  }
  out.size = attachment_bytes(part).size();
  if (const char* id = g_mime_object_get_content_id(part)) out.content_id = make_valid_utf8(id);
  return out;
}

std::string attachment_bytes(GMimeObject* part) {
  if (GMIME_IS_MESSAGE_PART(part)) return mime::message_part_text(GMIME_MESSAGE_PART(part));
  if (GMIME_IS_PART(part)) return mime::decoded_content(GMIME_PART(part));
  return {};
}

std::string safe_file_name(std::string_view name) {
  std::string out = make_valid_utf8(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\') c = '_';
  }
  if (!out.empty() && out.find_first_not_of('.') == std::string::npos) std::fill(out.begin(), out.end(), '_');
  if (out.size() <= kMaxFileNameBytes) return out;
  constexpr size_t kLongestExtension = 16;
  const size_t dot = out.rfind('.');
  const std::string extension =
      dot != std::string::npos && dot > 0 && out.size() - dot <= kLongestExtension ? out.substr(dot) : "";
  return shortened(std::string_view(out).substr(0, out.size() - extension.size()),
                   kMaxFileNameBytes - extension.size()) +
         extension;
}

std::string make_preview(std::string_view plain) {
  std::string preview;
  size_t chars = 0;
  for (std::string_view word : split_words(plain)) {
    size_t length = count_chars(word);
    if (chars + length > kPreviewChars) break;
    if (!preview.empty()) {
      preview += ' ';
      ++chars;
    }
    preview.append(word);
    chars += length;
  }
  return preview;
}

ParsedBody parse_full_message(std::string_view bytes) {
  ParsedBody out;
  auto message = mime::Message::parse(bytes);
  if (!message) return out;
  MessageParts parts = classify_parts(*message);
  std::vector<InlinePicture> pictures;
  if (!parts.html_body.empty()) {
    // One parse serves both the sanitised HTML and, without a text body, its text.
    const HtmlDocument document(html_body_text(parts));
    SanitizedHtml sanitized = sanitize_html_with_references(document);
    pictures = inline_pictures(sanitized, parts.attachments);
    out.html = embed_inline_pictures(std::move(sanitized), pictures);
    if (!parts.text_body) out.plain = html_to_text(document);
  }
  if (parts.text_body) out.plain = mime::decoded_text(parts.text_body);
  else if (parts.html_body.empty() && parts.orphan_text) out.plain = mime::text_from_unknown_charset(parts.orphan_text);
  out.preview = make_preview(out.plain);
  if (message->parts_left_out()) {
    // Said once, at the end of the text, as for a body past its size bound.
    if (!out.plain.ends_with(kCutNotice)) out.plain.append(out.plain.empty() ? "" : "\n\n").append(kCutNotice);
    const std::string html_notice = "<p>" + std::string(kCutNotice) + "</p>";
    if (out.html && !out.html->ends_with(html_notice)) out.html->append(html_notice);
  }
  for (GMimeObject* part : parts.attachments) {
    AttachmentPart attachment = describe_attachment_part(*message, part);
    if (!is_embedded(pictures, part)) attachment.content_id.reset();
    out.attachments.push_back(std::move(attachment));
  }
  return out;
}

namespace {

// Attachment `index` in the order the reader lists them: every part but the pictures the HTML
// body shows in place.
GMimeObject* numbered_attachment(const mime::Message& message, size_t index) {
  MessageParts parts = classify_parts(message);
  std::vector<InlinePicture> pictures;
  if (!parts.html_body.empty()) {
    pictures = inline_pictures(sanitize_html_with_references(html_body_text(parts)), parts.attachments);
  }
  std::vector<GMimeObject*> listed = listed_attachments(parts, pictures);
  return index < listed.size() ? listed[index] : nullptr;
}

}  // namespace

std::optional<std::string> extract_attachment(std::string_view bytes, size_t index) {
  auto message = mime::Message::parse(bytes);
  if (!message) return std::nullopt;
  GMimeObject* part = numbered_attachment(*message, index);
  if (!part) return std::nullopt;
  return attachment_bytes(part);
}

Result<bool> write_attachment(int message_file, size_t index, int target) {
  auto message = mime::Message::parse_file(message_file);
  if (!message) return false;
  GMimeObject* part = numbered_attachment(*message, index);
  if (!part) return false;
  LP_TRY(mime::write_content(part, target));
  return true;
}

std::optional<ForwardedPart> forwarded_attachment(std::string_view bytes, size_t index) {
  auto message = mime::Message::parse(bytes);
  if (!message) return std::nullopt;
  GMimeObject* part = numbered_attachment(*message, index);
  if (!part) return std::nullopt;
  AttachmentPart described = describe_attachment_part(*message, part);
  return ForwardedPart{std::move(described.name), std::move(described.mime_type), attachment_bytes(part)};
}

}  // namespace larkpost::parse
