#pragma once
// Internationalised domain names: GMime hands addresses back with their xn-- labels decoded,
// while the receiving server's checks name domains in their ASCII form.
#include <string>
#include <string_view>

namespace larkpost::parse {

// The domain in lower case with every non-ASCII label written in its xn-- (punycode) form, so two
// spellings of one domain compare equal.
std::string ascii_domain(std::string_view domain);

// The domain as decoded for reading, except that a label whose decoding gave something no domain
// holds (control characters, symbols: malformed punycode) is kept in its ASCII form.
std::string readable_domain(std::string_view domain);

// `address` with its domain (after the last "@") passed through readable_domain.
std::string readable_address(std::string_view address);

}  // namespace larkpost::parse
