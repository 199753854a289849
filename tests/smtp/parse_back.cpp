/*
 * Reads a raw message back with two independent parsers, GMime in this process and a Python script
 * in a child process, and returns what each found as JSON. The GMime side collects header names,
 * addresses and ids, then walks the part tree recursively. A message that cannot be read does not
 * throw: the result is a JSON null or string, which no expected object equals.
 */
#include "parse_back.h"

#include "net/base64.h"
#include "support/test_support.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace larkpost::testing {

namespace {

// Drops a CR only when an LF follows, so "a\r\nb\rc" becomes "a\nb\rc" with the lone CR kept.
std::string lf_lines(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// A null list gives an empty array, so an absent header and one without addresses look alike.
nlohmann::json addresses(InternetAddressList* list) {
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    const char* name = internet_address_get_name(a);
    // Only a mailbox has an address; a group is reported by its name with "" as address.
    const char* addr =
        INTERNET_ADDRESS_IS_MAILBOX(a) ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)) : "";
    out.push_back({name ? name : "", addr ? addr : ""});
  }
  return out;
}

// An absent header gives an empty array. The id strings belong to the parsed list, so they are
// copied into the JSON before the list is freed.
nlohmann::json ids(GMimeObject* message, const char* header) {
  nlohmann::json out = nlohmann::json::array();
  const char* value = g_mime_object_get_header(message, header);
  if (!value) return out;
  GMimeReferences* refs = g_mime_references_parse(nullptr, value);
  for (int i = 0; refs && i < g_mime_references_length(refs); ++i)
    out.push_back(g_mime_references_get_message_id(refs, i));
  if (refs) g_mime_references_free(refs);
  return out;
}

// A multipart yields its type and its children in order, by recursion. Anything else is handled as
// a GMimePart and yields a leaf with the same keys that the tests' expectations use.
nlohmann::json node(GMimeObject* object) {
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  // GMime allocates this string for the caller, so it is copied and then released with g_free.
  char* type = g_mime_content_type_get_mime_type(ct);
  std::string mime = type;
  g_free(type);
  // MIME types ignore case, so they are compared in lower case. The cast matters because tolower
  // is undefined for negative values.
  for (char& c : mime) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (GMIME_IS_MULTIPART(object)) {
    nlohmann::json parts = nlohmann::json::array();
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(object)); ++i)
      parts.push_back(node(g_mime_multipart_get_part(GMIME_MULTIPART(object), i)));
    return {{"type", mime}, {"parts", parts}};
  }
  GMimePart* part = GMIME_PART(object);
  GMimeStream* stream = g_mime_stream_mem_new();
  // Writing through the data wrapper undoes base64 or quoted-printable, so the content compared is
  // the decoded one. The charset is not converted.
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), stream);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  // Copies the bytes while the stream still owns them; after the unref below the array is gone.
  std::string data(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(stream);
  // Only text has its line ends reduced. In binary data a CR LF pair is content, as in the PNG
  // signature.
  if (mime.starts_with("text/")) data = lf_lines(data);
  GMimeContentDisposition* cd = g_mime_object_get_content_disposition(object);
  const char* filename = g_mime_part_get_filename(part);
  const char* cid = g_mime_object_get_content_id(object);
  return {{"type", mime},
          {"disposition", cd ? nlohmann::json(g_mime_content_disposition_get_disposition(cd)) : nlohmann::json()},
          {"filename", filename ? nlohmann::json(filename) : nlohmann::json()},
          {"cid", cid ? nlohmann::json(cid) : nlohmann::json()},
          {"content", net::base64_encode(data)}};
}

}  // namespace

nlohmann::json read_back_with_gmime(std::string_view raw) {
  // A static local is initialised once, so g_mime_init runs on the first call and not again.
  static const bool ready = [] {
    g_mime_init();
    return true;
  }();
  (void)ready;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  // The finished message holds its own references to what it needs, so parser and stream can be
  // released even when parsing failed.
  g_object_unref(parser);
  g_object_unref(stream);
  if (!message) return nullptr;
  GMimeObject* object = GMIME_OBJECT(message);
  nlohmann::json names = nlohmann::json::array();
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i)
    names.push_back(g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i)));
  // GMime keeps the message's Content-* headers on its body part.
  GMimeHeaderList* body_headers = g_mime_object_get_header_list(g_mime_message_get_mime_part(message));
  // Appended after the message's own headers, which puts Content-Type at the end of the names.
  for (int i = 0; i < g_mime_header_list_get_count(body_headers); ++i)
    names.push_back(g_mime_header_get_name(g_mime_header_list_get_header_at(body_headers, i)));
  const char* subject = g_mime_message_get_subject(message);
  nlohmann::json out = {{"names", names},
                        {"from", addresses(g_mime_message_get_from(message))},
                        {"to", addresses(g_mime_message_get_to(message))},
                        {"cc", addresses(g_mime_message_get_cc(message))},
                        {"subject", subject ? subject : ""},
                        {"message-id", ids(object, "Message-ID")},
                        {"in-reply-to", ids(object, "In-Reply-To")},
                        {"references", ids(object, "References")},
                        {"body", node(g_mime_message_get_mime_part(message))}};
  // Must come last: the address lists, subject and parts read above belong to the message, and the
  // JSON holds copies of them.
  g_object_unref(message);
  return out;
}

nlohmann::json read_back_with_python(std::string_view raw) {
  // Declared before the pipe and so destroyed after it: pclose waits for Python to finish before
  // the directory is removed.
  TempDir dir;
  auto path = dir / "message.eml";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(path, std::ios::binary) << raw;
  std::string command =
      "/usr/bin/python3 " + std::string(LARKPOST_TEST_DIR) + "/parse_back.py " + path.string() + " 2>&1";
  // If popen fails the pointer is null, pclose is not called, the loop below reads nothing and the
  // result is an empty JSON string.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[4096];
  size_t n = 0;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
  // What Python said instead, when it could not read the message, shows in the failure.
  auto read = nlohmann::json::parse(output, nullptr, false);
  // Parsing runs with exceptions off, so output that is not JSON, such as a traceback, comes back
  // as a string.
  return read.is_discarded() ? nlohmann::json(output) : read;
}

}  // namespace larkpost::testing
