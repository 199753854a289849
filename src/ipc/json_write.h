#pragma once
// Appending writers for compact JSON. Records are written by hand with these, so the key order
// is exactly the order of the code and nothing can reorder it.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace larkpost::ipc {

// A JSON string: quotation mark, backslash and control characters escaped, every other character
// written as UTF-8. Bytes that are not UTF-8 become U+FFFD (one per ill-formed subpart), so the page always gets
// valid JSON.
void write_json(std::string& out, std::string_view text);
inline void write_json(std::string& out, const std::string& text) { write_json(out, std::string_view(text)); }
inline void write_json(std::string& out, const char* text) { write_json(out, std::string_view(text)); }
void write_json(std::string& out, int64_t value);
void write_json(std::string& out, uint64_t value);
inline void write_json(std::string& out, uint32_t value) { write_json(out, static_cast<uint64_t>(value)); }
void write_json(std::string& out, bool value);
inline void write_null(std::string& out) { out += "null"; }
void write_json(std::string& out, const nlohmann::ordered_json& value);

// Compact JSON text of a value whose keys sort by byte (the stored form of settings, rules and
// queued server work). Text that is not valid UTF-8 is replaced rather than refused, so writing
// never fails.
std::string compact_json(const nlohmann::json& value);

template <class T>
void write_json(std::string& out, const std::optional<T>& value) {
  if (value) write_json(out, *value);
  else write_null(out);
}

template <class T>
void write_json(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_json(out, list[i]);
  }
  out += ']';
}

// `"key":` with the separator before it unless it is the first key of its object.
inline void write_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

template <class T>
std::string to_json(const T& value) {
  std::string out;
  write_json(out, value);
  return out;
}

}  // namespace larkpost::ipc
