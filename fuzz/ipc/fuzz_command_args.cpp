// The page's argument text through the readers of every command of the table, as the dispatcher
// reads it: parsed once, then each key read as its command's type. Besides crashes it checks that
// every refusal text, which the page shows, is UTF-8.
#include "app/command_table.h"
#include "core/utf8.h"
#include "ipc/json_value.h"
#include "ipc/read.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

namespace {

using namespace larkpost;

void check_text(std::string_view text) {
  if (!is_valid_utf8(text)) __builtin_trap();
}

template <class T>
void read_key(const ipc::JsonValue& args, std::string_view key, T& out) {
  const ipc::JsonValue* value = args.find(key);
  if (!value) return;
  if (auto read = ipc::read_into(*value, out); !read) check_text(read.error());
}

template <class C, size_t... I>
void read_command(const ipc::JsonValue& args, std::index_sequence<I...>) {
  typename C::Types values{};
  (read_key(args, C::keys[I], std::get<I>(values)), ...);
}

template <class... C>
void read_every_command(const ipc::JsonValue& args, commands::List<C...>) {
  (read_command<C>(args, std::make_index_sequence<C::keys.size()>{}), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ipc::parse_arguments(text);
  if (!parsed) {
    check_text(parsed.error());
    return 0;
  }
  read_every_command(*parsed, commands::Table{});
  return 0;
}
