// Bodies that do not fit their command's table entry: each case must fail to compile with the
// registry's own message (tests/app/CMakeLists.txt builds one case per target).
#include "app/commands.h"

namespace larkpost {

void register_misfit(CommandRegistry& registry) {
#if defined(MISSING_ARGUMENT)
  registry.add<"set_setting">([](AppState&, std::string) -> Status { return {}; });
#elif defined(SWAPPED_ORDER)
  registry.add<"set_favorite">([](AppState&, bool, int64_t) -> Status { return {}; });
#elif defined(NO_STATE)
  registry.add<"get_setting">([](App&, std::string) -> Status { return {}; });
#elif defined(NOT_A_COROUTINE)
  registry.add<"remove_account">([](StatePtr, int64_t) -> Status { return {}; });
#elif defined(UNKNOWN_NAME)
  registry.add<"list_everything">([](AppState&) -> Status { return {}; });
#endif
}

}  // namespace larkpost
