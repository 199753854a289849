#pragma once
// The IMAP command runner: tags, the read buffer, literals and continuation requests, and the
// client's failure texts. It knows nothing of particular commands; the session builds on it.
#include "core/result.h"
#include "imap/response.h"
#include "net/connection.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::imap {

// A server that sends nothing for this long while a command waits is given up on (any data
// resets it). IDLE's own wait is not bounded by it.
inline constexpr std::chrono::seconds kInactivityLimit{300};

// A command's whole answer must arrive within this time from the moment it was sent, however
// busily the server talks meanwhile; a command that carries messages (UID FETCH, APPEND) gets
// kTransferLimitFactor times as long. IDLE's own wait is not bounded by it.
inline constexpr std::chrono::seconds kCommandLimit{120};
inline constexpr int kTransferLimitFactor = 5;

inline constexpr std::string_view kConnectionLost = "connection lost";

// "validate: invalid character in input: '<c>'" for text holding CR, LF or NUL, which could
// end a command line early and smuggle in another command.
Status check_sendable(std::string_view text);

// An IMAP quoted string: backslashes doubled, a backslash before each double quote, the whole
// in double quotes. Refuses what check_sendable refuses.
Result<std::string> quoted(std::string_view text);

// The failure for a NO or BAD completion: "no response: <text>" or "bad response: <text>".
// A refusal is permanent, a busy server's included (it answered: the connection is fine), unless
// its response code says that the credentials are no good.
Error completion_failure(const StatusResponse& done);

// What one command's answer may hold in memory, all its untagged responses together (a whole
// number of MiB). A command whose responses are consumed as they arrive (Client::finish_each)
// keeps nothing and has no cap.
inline constexpr size_t kMaxAnswerBytes = size_t{512} << 20;

// A FETCH body literal larger than this is not gathered into its response before the response is
// read: its bytes go to the command's LiteralConsumer as they arrive, or are kept in the response
// when the consumer asks for that and they fit in the response limit.
inline constexpr uint64_t kStreamLiteralsAbove = uint64_t{1} << 20;

// What a client may hold of one response; only tests lower them.
struct ClientLimits {
  size_t max_response = ResponseFramer::kMaxResponse;
  uint64_t stream_literals_above = kStreamLiteralsAbove;
};

enum class LiteralUse {
  Keep,    // in the response like any other literal, when it fits the response limit (else Skip)
  Stream,  // its bytes to `write` as they arrive
  Skip,    // passed over
};

// Takes the large body literals of one command. Either way the response is read with that item
// streamed (FetchData::streamed: its size), not in FetchData::bodies, unless it was kept.
struct LiteralConsumer {
  std::function<LiteralUse(uint64_t size)> decide;
  // A failure ends the command with it; the connection is mid-answer then.
  std::function<Status(std::string_view bytes)> write;
};

struct Completion {
  std::vector<Response> untagged;  // everything the server sent before the completion
  StatusResponse done;
};

// Answers a continuation request with the line to send (without CRLF), or a failure text that
// ends the command.
using ContinuationHandler = std::function<Result<std::string>(const Continuation&)>;

// Takes one untagged response as it arrives; a failure ends the command with that failure.
using UntaggedHandler = std::function<Status(Response&&)>;

class Client {
 public:
  explicit Client(std::unique_ptr<net::Connection> connection, std::chrono::seconds inactivity_limit = kInactivityLimit,
                  size_t max_answer_bytes = kMaxAnswerBytes, ClientLimits limits = {});

  // Only tests shorten it.
  void set_command_limit(std::chrono::seconds limit) { command_limit_ = limit; }

  // Where the large body literals of the responses read from now on go; none (the default) keeps
  // those that fit and passes over the others. The consumer must outlive its use.
  void set_literal_consumer(const LiteralConsumer* consumer) { literal_consumer_ = consumer; }

  // Reads one response; `limit` none waits as long as it takes (and ignores the command limit).
  asio::awaitable<Result<Response>> read_response(std::optional<net::Clock::duration> limit);
  asio::awaitable<Result<Response>> read_response() { return read_response(inactivity_limit_); }
  // The next response when it has wholly arrived already, read without waiting (a large answer's
  // responses mostly have: they come many to a read); none when the bytes so far do not complete
  // one, and read_response must wait for it.
  std::optional<Result<Response>> read_buffered();

  // Reads one complete response and drops it unread: the greeting. Failures carry the transport's
  // own text, or "The server closed the connection."
  asio::awaitable<Status> skip_greeting();

  // Sends "<tag> <command>" and returns the tag.
  asio::awaitable<Result<std::string>> send_command(std::string_view command);
  // Sends a line that is not a command (DONE, an answer to a continuation request).
  asio::awaitable<Status> send_line(std::string_view line);

  // Reads up to the tagged completion of `tag`, whatever its condition, handing every untagged
  // response to `on_untagged` as it arrives. After a failure the connection is mid-answer: drop it.
  asio::awaitable<Result<StatusResponse>> finish_each(const std::string& tag, const UntaggedHandler& on_untagged,
                                                      const ContinuationHandler& on_continuation = {});

  // finish_each, keeping the untagged responses, at most max_answer_bytes of them.
  asio::awaitable<Result<Completion>> finish(const std::string& tag, const ContinuationHandler& on_continuation = {});

  // send_command, then finish; a NO or BAD completion is a failure.
  asio::awaitable<Result<Completion>> run(std::string_view command, const ContinuationHandler& on_continuation = {});

  // How many responses the server has sent on this connection so far, its farewells (BYE) left out.
  uint64_t responses_read() const { return responses_read_; }

  // For STARTTLS: forgets every byte received in plain text and hands out the connection for the
  // upgrade.
  net::Connection& reset_for_tls();

 private:
  enum class Fault { None, Closed, Transport, Late, Malformed, Consumer };
  struct Frame {
    Fault fault = Fault::None;
    Error failure;                     // for Transport, Late, Malformed and Consumer
    std::string_view bytes;            // valid until the next read
    std::span<const size_t> streamed;  // where streamed literals stood in `bytes`
  };
  asio::awaitable<Frame> next_frame(std::optional<net::Clock::duration> limit);
  // The next frame when the bytes received hold it whole; none when more must be read first or a
  // large literal was announced.
  std::optional<Frame> buffered_frame();
  Result<Response> read_frame(Frame&& frame);
  // Reads more bytes onto the buffer; a frame with a fault when that fails or the connection ends.
  asio::awaitable<std::optional<Frame>> read_more(std::optional<net::Clock::duration> limit);
  // Hands the announced literal's bytes to the consumer, or passes over them.
  asio::awaitable<std::optional<Frame>> stream_literal(LiteralUse use, uint64_t size,
                                                       std::optional<net::Clock::duration> limit);
  // The failure when the last command's answer is past its time, else none.
  std::optional<Error> past_due() const;

  std::chrono::seconds command_limit_ = kCommandLimit;
  std::chrono::seconds answer_limit_ = kCommandLimit;  // of the command sent last
  std::optional<net::Clock::time_point> answer_due_;  // set by every line sent

  std::unique_ptr<net::Connection> connection_;
  std::chrono::seconds inactivity_limit_;
  size_t max_answer_bytes_;
  // Received bytes: those before `filled_` arrived, the rest is room for the next read. Its size is
  // only ever grown, so no read pays for clearing room it is about to fill.
  std::string buffer_;
  size_t start_ = 0;   // where the unread bytes begin in buffer_
  size_t filled_ = 0;  // where they end
  const LiteralConsumer* literal_consumer_ = nullptr;
  // A response with streamed literals is gathered here without them.
  std::string gathered_;
  std::vector<size_t> streamed_at_;
  bool gathered_handed_out_ = false;
  size_t last_frame_size_ = 0;
  ResponseFramer framer_;
  uint64_t next_tag_ = 1;
  uint64_t responses_read_ = 0;
};

// Whether a failure means the connection is gone (closed, cut, silent past its limit), as
// opposed to the server answering the command, busy or not.
bool is_connection_failure(ErrorKind kind);
inline bool is_connection_failure(const Error& failure) { return is_connection_failure(failure.kind); }
// A lost connection, or an answer that could not be read, after which the session is mid-answer.
bool leaves_session_unusable(const Error& failure);

// A failure as the user reads it: for the client's own texts ("io: …", "connection lost",
// "parse: …", "no response: …", "bad response: …") one sentence that names the server and what
// went wrong, the client's text after it; any other text (already a sentence) as it is.
std::string server_failure_text(std::string_view host, const std::string& failure);

// The server's own words in the failure for a NO or BAD completion ("Quota exceeded" of
// "no response: Quota exceeded"); none for any other failure.
std::optional<std::string_view> refusal_words(std::string_view failure);

}  // namespace larkpost::imap
