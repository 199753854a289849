/*
 * Turns a manifest body into what the page is told about a newer release. decide_update drives the
 * rest: it reads the two known fields from the JSON, parses both version texts into number triples
 * and compares them, then builds the status from the bare version, the shortened notes and the way
 * this package kind is updated. A failure on the way ends as no update, so the reason given by
 * read_manifest is dropped there.
 */
#include "updates/manifest.h"

#include "core/unicode_text.h"
#include "ipc/json_value.h"

#include <charconv>

namespace larkpost::updates {

namespace {

// The result points into the argument, so the string passed in must outlive it.
std::string_view trim_version(const std::string& trimmed) {
  std::string_view rest = trimmed;
  while (rest.starts_with('v')) rest.remove_prefix(1);
  return rest;
}

std::optional<uint32_t> read_part(std::string_view part) {
  // std::from_chars takes no plus sign, so one is dropped first; in "++1" the second one fails the
  // digit test.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Digits alone can still be too large: 4294967296 is out of range for 32 bits and is refused,
  // not wrapped.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

nlohmann::ordered_json to_json(const UpdateStatus& status) {
  return {{"version", status.version}, {"notes", status.notes}, {"how", status.how}, {"package", status.package}};
}

std::optional<VersionTriple> parse_version(std::string_view text) {
  const std::string trimmed = trim_unicode(text);
  std::string_view rest = trim_version(trimmed);
  VersionTriple triple{};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto value = read_part(rest.substr(0, dot));
    if (!value) return std::nullopt;
    triple[i] = *value;
    rest = last ? std::string_view() : rest.substr(dot + 1);
  }
  return triple;
}

std::string clean_update_notes(std::string_view text, size_t limit) {
  std::string out;
  size_t kept = 0;
  size_t i = 0;
  while (i < text.size() && kept < limit) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    std::string_view one = text.substr(i, length);
    i += one.size();
    char32_t c = byte;
    // The control characters 0x80 to 0x9F take two bytes in UTF-8, so those are decoded: C2 85
    // gives (2 << 6) | 5 = 0x85. Longer characters keep their lead byte in c, which is above the
    // control range.
    if (length == 2 && one.size() == 2) c = ((byte & 0x1F) << 6) | (static_cast<unsigned char>(one[1]) & 0x3F);
    if (is_control(c)) continue;
    out += one;
    ++kept;
  }
  return out;
}

std::string_view update_how(std::string_view kind) {
  if (kind == "appimage" || kind == "dmg" || kind == "exe") return "install";
  if (kind == "deb" || kind == "rpm") return "system";
  return "download";
}

Result<Manifest> read_manifest(std::string_view body) {
  LP_ASSIGN(auto json, ipc::parse_json_text(body));
  if (json.kind != ipc::JsonValue::Kind::Object) return error("the manifest is not an object");
  Manifest manifest;
  bool has_version = false;
  bool has_notes = false;
  for (const auto& member : json.members) {
    const bool is_version = member.key == "version";
    if (!is_version && member.key != "notes") continue;
    bool& seen = is_version ? has_version : has_notes;
    if (seen) return error("duplicate field `" + member.key + "`");
    if (member.value.kind != ipc::JsonValue::Kind::String) return error("invalid type for `" + member.key + "`");
    seen = true;
    (is_version ? manifest.version : manifest.notes) = member.value.text;
  }
  if (!has_version) return error("missing field `version`");
  return manifest;
}

std::optional<UpdateStatus> decide_update(std::string_view body, std::string_view current, std::string_view kind) {
  auto manifest = read_manifest(body);
  if (!manifest) return std::nullopt;
  auto newest = parse_version(manifest->version);
  auto running = parse_version(current);
  // Arrays compare element by element as numbers, so 1.10.0 is newer than 1.9.5, and an equal
  // version gives nothing.
  if (!newest || !running || *newest <= *running) return std::nullopt;
  return UpdateStatus{std::string(trim_version(trim_unicode(manifest->version))),
                      clean_update_notes(manifest->notes, kNotesLimit), std::string(update_how(kind)),
                      std::string(kind)};
}

}  // namespace larkpost::updates
