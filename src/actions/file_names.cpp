/*
 * Reduces file names to a single component, shortens them for display and decides by extension
 * which may be opened. The two functions that choose a name replace control characters first, then
 * split the path, and fall back to a fixed word when no component is left. It is all text work and
 * never looks at the disk.
 */
#include "actions/file_names.h"

#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <vector>

namespace larkpost::actions {
namespace {

// Documents, pictures, sounds, videos and archives; never a program, script, shortcut, web page
// or an older Office format that can carry macros.
constexpr std::array<std::string_view, 47> kOpenableExtensions = {
    "pdf",  "txt",  "csv", "tsv", "md",  "log", "ics",  "vcf", "eml",  "epub", "docx", "xlsx",
    "pptx", "odt",  "ods", "odp", "png", "jpg", "jpeg", "gif", "webp", "bmp",  "tif",  "tiff",
    "heic", "avif", "mp3", "wav", "ogg", "oga", "flac", "m4a", "opus", "mp4",  "m4v",  "mkv",
    "webm", "mov",  "avi", "zip", "tar", "gz",  "tgz",  "bz2", "xz",   "7z",   "rar"};

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The length of a drive ("C:") or share ("\\server\share") prefix.
size_t prefix_length(std::string_view path) {
  // A drive needs no separator after it: "C:a.txt" leaves "a.txt".
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share, or a device path (\\?\ or \\.\) followed by its own prefix.
    size_t pos = 2;
    // Each pass skips one part and its separator: in "\\server\share\a.txt" pos goes from 2 to 9
    // to 15, leaving "a.txt". For "\\?\C:\a.txt" the two parts are "?" and "C:". A path that stops
    // at the share is consumed whole.
    for (int part = 0; part < 2 && pos < path.size(); ++part) {
      size_t next = pos;
      while (next < path.size() && !is_separator(path[next])) ++next;
      pos = next < path.size() ? next + 1 : next;
    }
    return pos;
  }
  return 0;
}

std::string without_controls(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
    // letters would turn into "_".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  return out;
}

}  // namespace

std::optional<std::string> last_name_component(std::string_view name) {
  std::string_view rest = name.substr(prefix_length(name));
  std::optional<std::string_view> last;
  size_t pos = 0;
  // pos may equal the size, where substr still gives an empty component; the step to end + 1 then
  // ends the loop. "a/b/" therefore gives "b".
  while (pos <= rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view component = rest.substr(pos, end - pos);
    if (!component.empty() && component != ".") last = component;
    pos = end + 1;
  }
  // Only a final ".." is refused: "../b" gives "b", while "a/.." and "a/../" give nothing.
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

std::string safe_attachment_name(std::string_view name) {
  // The cleaned text is a temporary that lasts until the end of this statement, long enough
  // because the component comes back as its own string.
  return last_name_component(without_controls(name)).value_or("attachment");
}

std::string suggested_save_name(std::string_view name) {
  return last_name_component(without_controls(name)).value_or("file");
}

std::string shown_file_name(std::string_view file_name) {
  constexpr size_t kShownBytes = 120, kShownTail = 16;
  if (file_name.size() <= kShownBytes) return std::string(file_name);
  // The head ends before the character that would cross its share, the tail starts at a character.
  size_t head = 0;
  while (head < file_name.size()) {
    // At least one byte is taken, so the loop advances even if the sequence length is 0.
    const size_t next = head + std::max<size_t>(1, utf8_sequence_length(file_name, head));
    // The head may fill 104 bytes: a three-byte character starting at 103 would end at 106, so the
    // head stops at 103.
    if (next > kShownBytes - kShownTail) break;
    head = next;
  }
  // Continuation bytes are skipped forwards, so the tail can only shrink below 16 bytes. With the
  // three-byte ellipsis the result is at most 123 bytes.
  size_t tail = file_name.size() - kShownTail;
  while (tail < file_name.size() && (static_cast<unsigned char>(file_name[tail]) & 0xC0) == 0x80) ++tail;
  return std::string(file_name.substr(0, head)) + "\u2026" + std::string(file_name.substr(tail));
}

std::string extension_of(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(file_name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool is_openable(std::string_view file_name) {
  // Only the last extension counts: "a.pdf.exe" is judged as "exe", and "A.PDF" matches "pdf"
  // after lower-casing.
  const std::string extension = extension_of(file_name);
  return !extension.empty() &&
         std::find(kOpenableExtensions.begin(), kOpenableExtensions.end(), extension) != kOpenableExtensions.end();
}

}  // namespace larkpost::actions
