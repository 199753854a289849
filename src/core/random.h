#pragma once
// Bytes from the system's random source, written as lower-case hexadecimal digits.
#include "core/result.h"

#include <cstddef>
#include <string>

namespace larkpost {

// `bytes` random bytes, each as two digits, the first byte first; the source's failure as a
// sentence.
Result<std::string> random_hex(size_t bytes);

}  // namespace larkpost
