#pragma once
// Typed readers over parsed JSON. Their failure texts are the reasons that the page sees inside a
// refused call ("invalid type: string \"7\", expected i64", "missing field `password`", ...).
#include "ipc/json_value.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::ipc {

// What was found, as the reasons name it: null, boolean `true`, integer `5`, floating point `7.5`,
// string "x", sequence, map.
std::string describe(const JsonValue& value);

Error invalid_type(const JsonValue& found, std::string_view expected);
Error invalid_value(const JsonValue& found, std::string_view expected);

Status read_into(const JsonValue& value, std::string& out);
Status read_into(const JsonValue& value, bool& out);
Status read_into(const JsonValue& value, int64_t& out);
Status read_into(const JsonValue& value, uint64_t& out);
Status read_into(const JsonValue& value, uint32_t& out);
Status read_into(const JsonValue& value, uint16_t& out);

// null reads as none; anything else as the inner type.
template <class T>
Status read_into(const JsonValue& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  LP_TRY(read_into(value, inner));
  out = std::move(inner);
  return {};
}

template <class T>
Status read_into(const JsonValue& value, std::vector<T>& out) {
  if (value.kind != JsonValue::Kind::Array) return invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.items.size());
  for (const auto& item : value.items) {
    T element{};
    LP_TRY(read_into(item, element));
    out.push_back(std::move(element));
  }
  return {};
}

// How a record's field behaves when it is left out.
enum class Need {
  Required,     // refused when absent, in both forms
  Defaulted,    // takes its default when absent, in both forms
  NullInArray,  // absent in the object form means none; the array form must still hold it
};

struct Field {
  std::string_view key;
  Need need;
  std::function<Status(const JsonValue&)> read;
};

template <class T>
Field field(std::string_view key, Need need, T& member) {
  return Field{key, need, [&member](const JsonValue& v) { return read_into(v, member); }};
}

// Reads a record given as an object (undeclared keys skipped, a declared key twice refused) or as
// an array of its fields in declared order. `name` is the record's type name ("NewAccount").
Status read_struct(const JsonValue& value, std::string_view name, std::initializer_list<Field> fields);

// Reads stored JSON text into a record; failures name the line and column of the fault.
template <class T>
Result<T> read_from_text(std::string_view text) {
  LP_ASSIGN(JsonValue value, parse_json_text(text));
  T out{};
  LP_TRY(read_into(value, out));
  return out;
}

}  // namespace larkpost::ipc
