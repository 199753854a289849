// Repair of bytes that are not UTF-8: one U+FFFD for each maximal ill-formed subpart.
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace larkpost {
namespace {

TEST(Utf8Repair, OneReplacementPerMaximalSubpart) {
  struct Case {
    const char* bytes;
    const char* repaired;
  };
  // The examples follow the Unicode Standard's table of the recommended practice (U+FFFD
  // substitution of maximal subparts).
  const Case cases[] = {
      {"\xE2\x82\x41", "\uFFFDA"},                                       // a lead byte and one of its two continuations
      {"\xF0\x9F\x98", "\uFFFD"},                                        // a four-byte character cut at the end
      {"\xC0\xAF", "\uFFFD\uFFFD"},                                      // an overlong lead starts nothing
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},                            // overlong: the second byte breaks the sequence
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},                            // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},                  // past U+10FFFF
      {"\x80\xBF", "\uFFFD\uFFFD"},                                      // stray continuation bytes
      {"\xF1\x80\x80\xE1\x80\xC2\x61", "\uFFFD\uFFFD\uFFFDa"},           // three cut sequences in a row
      {"Caf\xC3\xA9 \xFF", "Caf\u00E9 \uFFFD"},                          // valid text passes unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_valid_utf8(c.bytes), c.repaired) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(make_valid_utf8(c.bytes)));
  }
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
}

}  // namespace
}  // namespace larkpost
