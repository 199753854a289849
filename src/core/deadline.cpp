#include "core/deadline.h"

#include <asio/io_context.hpp>

#include <typeinfo>

namespace larkpost {

bool is_strand(const asio::any_io_executor& ex) {
  // By type, not through target<T>(): Asio 1.22's target<T>() hands back the target whatever its
  // type, so it cannot tell a strand from the bare executor.
  return ex.target_type() == typeid(asio::strand<asio::io_context::executor_type>) ||
         ex.target_type() == typeid(asio::strand<asio::any_io_executor>);
}

}  // namespace larkpost
