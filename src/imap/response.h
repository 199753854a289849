#pragma once
// IMAP server responses: finding where one ends in the received bytes, and reading it. Works on
// bytes only, so it can be tested and fuzzed without a server.
#include "core/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace larkpost::imap {

enum class Condition { Ok, No, Bad, Preauth, Bye };

// A tagged completion, or an untagged OK/NO/BAD/PREAUTH/BYE.
struct StatusResponse {
  std::string tag;  // empty when untagged
  Condition condition = Condition::Ok;
  std::string code;  // the response code inside the leading brackets, e.g. "UIDVALIDITY 42"
  std::string text;  // everything after the condition word, the code included, as sent
};

struct Continuation {
  std::string text;
};

struct Capabilities {
  std::vector<std::string> names;
};

struct ListEntry {
  std::vector<std::string> attributes;
  std::optional<std::string> delimiter;  // none for NIL
  std::string name;                      // as sent (modified UTF-7)
};

struct SearchResult {
  std::vector<uint32_t> numbers;
};

struct MessageCount {
  enum class Kind { Exists, Recent, Expunge };
  Kind kind = Kind::Exists;
  uint32_t number = 0;
};

// One FETCH response. Item names are kept in their canonical form (upper case, BODY.PEEK[...]
// written BODY[...], no partial origin), which is also how `body` looks them up.
struct FetchData {
  uint32_t sequence = 0;
  std::optional<uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<int64_t> internal_date;                      // Unix seconds; none when missing or unreadable
  std::optional<uint64_t> size;                              // RFC822.SIZE
  std::map<std::string, std::optional<std::string>> bodies;  // BODY[...] and RFC822 items; NIL is none
  // The size of each body item whose bytes were too large to hold here: they went to the
  // command's LiteralConsumer as they arrived, or were passed over. Such an item is not in `bodies`.
  std::map<std::string, uint64_t> streamed;
  std::vector<std::string> items;                            // every item name the response carried

  bool has_item(std::string_view canonical_name) const;
  // The bytes of a body item such as "BODY[HEADER]" (BODY.PEEK[...] is accepted too); none when
  // the item is missing or NIL.
  std::optional<std::string_view> body(std::string_view item) const;
  // Takes in the items of a later response for the same message.
  void merge(FetchData&& later);
};

// Joins what one FETCH command returns for each message: a server may answer a message's items in
// several responses (its flags apart from its body). Item names the command did not ask for are
// not kept, so however many responses name a message, what is held for it stays the asked size.
class FetchAssembler {
 public:
  explicit FetchAssembler(std::vector<std::string> wanted) : wanted_(std::move(wanted)) {}
  // A response naming `fetch.uid`: the message's joined data once it holds every item asked for;
  // none while some are still missing.
  std::optional<FetchData> add(FetchData&& fetch);
  // What never became whole, taken out.
  std::map<uint32_t, FetchData> take_partial() { return std::exchange(partial_, {}); }

 private:
  bool complete(const FetchData& fetch) const;
  std::vector<std::string> wanted_;
  std::map<uint32_t, FetchData> partial_;
};

// Untagged data this client has no use for (FLAGS, STATUS, ENABLED, ...).
struct OtherData {
  std::string keyword;
};

using Response = std::variant<StatusResponse, Continuation, Capabilities, ListEntry, SearchResult, MessageCount,
                              FetchData, OtherData>;

// Upper case, BODY.PEEK[ as BODY[, any <origin> removed.
std::string canonical_item(std::string_view name);

// The item names a FETCH item list such as "(UID FLAGS BODY.PEEK[HEADER])" asks for, canonical.
std::vector<std::string> requested_items(std::string_view item_list);

// "17-Jul-1996 02:44:25 -0700" as Unix seconds.
std::optional<int64_t> parse_internal_date(std::string_view text);

// Finds the end of the first complete response (its line, and the lines after each literal) in
// bytes received so far. Keeps how far it has looked, so feeding a large literal piece by piece
// stays linear; call reset() after a response has been taken off the front.
//
// A FETCH body item's literal larger than `stream_above` is not waited for: the framer stops at its
// announcement (announced()), and the reader either keeps it in the response like any other
// (keep_announced) or takes the response's bytes so far and the literal's bytes itself
// (stream_announced), after which the framer goes on with the rest of the response.
class ResponseFramer {
 public:
  static constexpr size_t kMaxLine = 64u << 20;
  // One response, its literals included: beyond any message a server would hand out whole.
  static constexpr size_t kMaxResponse = 256u << 20;

  explicit ResponseFramer(size_t max_response = kMaxResponse, uint64_t stream_above = UINT64_MAX)
      : max_response_(max_response), stream_above_(stream_above) {}

  // The length of the first complete response, 0 when more bytes are needed (or a literal is
  // announced), or a failure for data no server sends (an endless line, a response beyond the limit).
  Result<size_t> complete_length(std::string_view received);
  void reset();

  struct Announced {
    size_t header_length = 0;  // the bytes before the literal's first byte
    uint64_t size = 0;         // the literal's
  };
  // The large body literal complete_length stopped at; none otherwise.
  const std::optional<Announced>& announced() const { return announced_; }
  // Whether the announced literal fits in the response's limit.
  bool announced_fits() const;
  void keep_announced();
  void stream_announced();

 private:
  size_t max_response_;
  uint64_t stream_above_;
  size_t line_start_ = 0;
  size_t searched_ = 0;
  // For a response whose earlier bytes were taken off before a streamed literal: how many.
  size_t carried_ = 0;
  bool continued_ = false;
  bool fetch_ = false;  // the response is a FETCH
  std::optional<Announced> announced_;
};

// Reads one complete response as found by ResponseFramer. `streamed_at` lists where, in `frame`,
// the bytes of a streamed literal would have stood (right after its announcement); such an item
// is read as streamed, with its announced size. Failures describe what is wrong; like the
// framer's, they are of kind Protocol.
Result<Response> parse_response(std::string_view frame, std::span<const size_t> streamed_at = {});

}  // namespace larkpost::imap
