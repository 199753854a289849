#include "parse/message.h"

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

bool is_text_of(GMimeObject* object, const char* subtype) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type && g_mime_content_type_is_type(type, "text", subtype);
}

bool is_body_candidate(GMimeObject* object) {
  if (!GMIME_IS_PART(object)) return false;
  if (!is_text_of(object, "plain") && !is_text_of(object, "html")) return false;
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  if (!disposition) return true;
  return !g_mime_content_disposition_is_attachment(disposition) &&
         !g_mime_content_disposition_get_parameter(disposition, "filename");
}

std::string base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// Replaces exact "cid:<id>" picture references with data URLs, within the budget and in part order.
std::string embed_inline_pictures(SanitizedHtml sanitized, const std::vector<GMimeObject*>& attachments) {
  struct Replacement {
    const CidReference* reference;
    std::string data_url;
  };
  std::vector<Replacement> replacements;
  size_t budget = kInlinePictureBudget;
  for (GMimeObject* part : attachments) {
    const char* content_id = g_mime_object_get_content_id(part);
    if (!GMIME_IS_PART(part) || !content_id || !mime::has_header(part, "Content-Type")) continue;
    std::string_view id = content_id;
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
    std::string content = mime::decoded_content(GMIME_PART(part));
    if (content.size() > budget) continue;
    budget -= content.size();
    std::string data_url = "data:image/" + subtype + ";base64," + base64(content);
    for (const CidReference& reference : sanitized.cid_references) {
      if (reference.id == id) replacements.push_back({&reference, data_url});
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

}  // namespace

MessageParts classify_parts(const mime::Message& message) {
  MessageParts parts;
  GMimeObject* top = g_mime_message_get_mime_part(message.get());
  if (!top) return parts;
  struct Item {
    GMimeObject* object;
    bool in_alternative;  // the nearest enclosing multipart is multipart/alternative
  };
  std::vector<Item> stack{{top, false}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    GMimeObject* object = item.object;
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      GMimeContentType* type = g_mime_object_get_content_type(object);
      bool alternative = type && g_mime_content_type_is_type(type, "multipart", "alternative");
      for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
        stack.push_back({g_mime_multipart_get_part(multipart, i), alternative});
      }
      continue;
    }
    if (is_body_candidate(object)) {
      GMimePart*& slot = is_text_of(object, "html") ? parts.html_body : parts.text_body;
      if (!slot) {
        slot = GMIME_PART(object);
        continue;
      }
      // Another rendering of a body already chosen.
      if (item.in_alternative) continue;
    }
    parts.attachments.push_back(object);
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
  return out;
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
  if (parts.html_body) {
    std::string html = mime::decoded_text(parts.html_body);
    out.html = embed_inline_pictures(sanitize_html_with_references(html), parts.attachments);
    if (!parts.text_body) out.plain = html_to_text(html);
  }
  if (parts.text_body) out.plain = mime::decoded_text(parts.text_body);
  out.preview = make_preview(out.plain);
  for (GMimeObject* part : parts.attachments) out.attachments.push_back(describe_attachment_part(*message, part));
  return out;
}

namespace {

// Attachment `index` among those without a Content-ID: pictures with one are listed apart from
// the files, so they take no number.
GMimeObject* numbered_attachment(const mime::Message& message, size_t index) {
  size_t count = 0;
  for (GMimeObject* part : classify_parts(message).attachments) {
    if (g_mime_object_get_content_id(part)) continue;
    if (count++ == index) return part;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> extract_attachment(std::string_view bytes, size_t index) {
  auto message = mime::Message::parse(bytes);
  if (!message) return std::nullopt;
  GMimeObject* part = numbered_attachment(*message, index);
  if (!part) return std::nullopt;
  return attachment_bytes(part);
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
