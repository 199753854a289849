#pragma once
// A built message read back by the two MIME parsers the tests trust, GMime and Python's email
// package, into one JSON form: header names in order, addresses, subject, ids and the MIME tree
// with each leaf's decoded content.
#include <nlohmann/json.hpp>

#include <string_view>

namespace larkpost::testing {

nlohmann::json read_back_with_gmime(std::string_view raw);
nlohmann::json read_back_with_python(std::string_view raw);

}  // namespace larkpost::testing
