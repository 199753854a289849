#pragma once
// Internationalised domain names: GMime hands addresses back with their xn-- labels decoded,
// while the receiving server's checks name domains in their ASCII form.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::parse {

// The domain in lower case with every non-ASCII label written in its xn-- (punycode) form, so two
// spellings of one domain compare equal.
std::string ascii_domain(std::string_view domain);

// The domain as it is read, except that a non-ASCII label holding something no domain holds
// (control characters, symbols) is shown in its xn-- form.
std::string readable_domain(std::string_view domain);

// The Unicode form of an "xn--" label (prefix in any letter case) whose punycode decodes strictly:
// RFC 3492 decoding succeeds, encoding the result gives the label back, and the result is what a
// domain label holds. Nothing for any other label.
std::optional<std::string> decoded_label(std::string_view label);

// GMime decodes every "xn--" label of an address leniently (an underscore read as a digit), so a
// malformed label would be shown, and checked against signatures, as some other domain. This is an
// address header's raw text with each such label hidden from it (its prefix written "XN--", which
// GMime leaves alone); restore() gives the labels their own spelling back in what GMime returns.
class SpelledAddressText {
 public:
  explicit SpelledAddressText(std::string_view raw);
  const std::string& text() const { return text_; }
  std::string restore(std::string text) const;

 private:
  std::string text_;
  std::vector<std::string> kept_;
};

// `address` with its domain (after the last "@") passed through readable_domain.
std::string readable_address(std::string_view address);

}  // namespace larkpost::parse
