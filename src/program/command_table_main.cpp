// Writes the command table as the shipped program has it, for the page's tests: every command in
// table order with its argument keys, its mode and whether a module registers its body.
#include "app/command_registry.h"
#include "program/all_commands.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

// A build step: an exception ends it with its message and fails the build, as it should.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  larkpost::CommandRegistry registry;
  larkpost::register_all_commands(registry);
  nlohmann::ordered_json table = nlohmann::ordered_json::array();
  for (const auto& command : registry.list()) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (auto key : command.argument_keys) args.push_back(key);
    table.push_back({{"name", command.name},
                     {"args", std::move(args)},
                     {"mode", command.asynchronous ? "async" : "sync"},
                     {"registered", command.registered}});
  }
  std::ofstream out(argv[1]);
  out << table.dump(2) << '\n';
  return out.good() ? 0 : 1;
}
