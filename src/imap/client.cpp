#include "imap/client.h"

#include "core/result.h"

#include <algorithm>

namespace larkpost::imap {

namespace {
// Room for at least this much is made before every read: a large answer (a folder's flags) then
// comes in a few hundred reads rather than thousands.
constexpr size_t kReadChunk = size_t{256} * 1024;
// What the failure of a NO or BAD completion starts with, before the server's words.
constexpr std::string_view kNoPrefix = "no response: ";
constexpr std::string_view kBadPrefix = "bad response: ";
}

Status check_sendable(std::string_view text) {
  size_t bad = text.find_first_of(std::string_view("\r\n\0", 3));
  if (bad == std::string_view::npos) return {};
  // Retrying cannot help: the same text is refused again.
  return error(ErrorKind::Permanent, "validate: invalid character in input: '" + std::string(1, text[bad]) + "'");
}

Result<std::string> quoted(std::string_view text) {
  LP_TRY(check_sendable(text));
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

ErrorKind completion_kind(const StatusResponse& done) {
  std::string_view code(done.code);
  code = code.substr(0, code.find(' '));
  // A busy server (UNAVAILABLE, INUSE) refused too: it answered, and the connection is fine.
  // Whoever tries again decides when; only a lost connection reads as Transient.
  if (code == "AUTHENTICATIONFAILED" || code == "AUTHORIZATIONFAILED" || code == "EXPIRED") return ErrorKind::Auth;
  return ErrorKind::Permanent;
}

}  // namespace

Error completion_failure(const StatusResponse& done) {
  const std::string_view prefix = done.condition == Condition::Bad ? kBadPrefix : kNoPrefix;
  // The response code is for this program ("[AUTHENTICATIONFAILED]"); the user reads the words
  // after it, or the code when the server sent nothing else.
  std::string_view shown(done.text);
  if (!done.code.empty() && shown.starts_with('[')) {
    std::string_view words = shown.substr(std::min(shown.size(), done.code.size() + 2));
    while (words.starts_with(' ')) words.remove_prefix(1);
    if (!words.empty()) shown = words;
  }
  return error(completion_kind(done), std::string(prefix) + std::string(shown));
}

bool is_connection_failure(ErrorKind kind) { return kind == ErrorKind::Transient || kind == ErrorKind::Cancelled; }

bool leaves_session_unusable(const Error& failure) {
  return is_connection_failure(failure) || failure.kind == ErrorKind::Protocol;
}

std::string server_failure_text(std::string_view host, const std::string& failure) {
  const std::string server(host);
  if (failure == kConnectionLost || failure.starts_with("io: "))
    return "The connection to " + server + " broke off: " + failure;
  if (failure.starts_with("parse: ")) return server + " sent an answer Larkpost cannot read: " + failure;
  if (refusal_words(failure)) return server + " refused a request: " + failure;
  return failure;
}

std::optional<std::string_view> refusal_words(std::string_view failure) {
  for (std::string_view prefix : {kNoPrefix, kBadPrefix})
    if (failure.starts_with(prefix)) return failure.substr(prefix.size());
  return std::nullopt;
}

Client::Client(std::unique_ptr<net::Connection> connection, std::chrono::seconds inactivity_limit,
               size_t max_answer_bytes, ClientLimits limits)
    : connection_(std::move(connection)),
      inactivity_limit_(inactivity_limit),
      max_answer_bytes_(max_answer_bytes),
      framer_(limits.max_response, limits.stream_literals_above) {}

std::optional<Error> Client::past_due() const {
  if (!answer_due_ || net::Clock::now() < *answer_due_) return std::nullopt;
  return error(ErrorKind::Transient,
               "io: the server did not finish its answer within " + std::to_string(answer_limit_.count()) + " seconds");
}

std::optional<Client::Frame> Client::buffered_frame() {
  if (std::exchange(gathered_handed_out_, false)) {
    gathered_.clear();
    streamed_at_.clear();
  }
  std::string_view unread(buffer_.data() + start_, filled_ - start_);
  auto length = framer_.complete_length(unread);
  if (!length) {
    framer_.reset();
    return Frame{Fault::Malformed, std::move(length).take_error(), {}, {}};
  }
  if (*length == 0) return std::nullopt;
  start_ += *length;
  Frame frame;
  if (streamed_at_.empty()) {
    frame.bytes = unread.substr(0, *length);
    return frame;
  }
  gathered_.append(unread.substr(0, *length));
  gathered_handed_out_ = true;
  frame.bytes = gathered_;
  frame.streamed = streamed_at_;
  return frame;
}

asio::awaitable<Client::Frame> Client::next_frame(std::optional<net::Clock::duration> limit) {
  while (true) {
    if (auto frame = buffered_frame()) co_return std::move(*frame);
    std::string_view unread(buffer_.data() + start_, filled_ - start_);
    if (const auto& literal = framer_.announced()) {
      const LiteralUse wanted = literal_consumer_ ? literal_consumer_->decide(literal->size) : LiteralUse::Keep;
      if (wanted == LiteralUse::Keep && framer_.announced_fits()) {
        framer_.keep_announced();
        continue;
      }
      // The response's bytes so far are set aside; the literal's never join them.
      const uint64_t size = literal->size;
      gathered_.append(unread.substr(0, literal->header_length));
      start_ += literal->header_length;
      streamed_at_.push_back(gathered_.size());
      framer_.stream_announced();
      auto use = wanted == LiteralUse::Keep ? LiteralUse::Skip : wanted;
      if (auto fault = co_await stream_literal(use, size, limit)) {
        gathered_handed_out_ = true;
        framer_.reset();
        co_return std::move(*fault);
      }
      continue;
    }
    if (auto fault = co_await read_more(limit)) {
      gathered_handed_out_ = true;
      co_return std::move(*fault);
    }
  }
}

asio::awaitable<std::optional<Client::Frame>> Client::read_more(std::optional<net::Clock::duration> limit) {
  // Make room, dropping what has been handed out already.
  if (start_ > 0) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(filled_), buffer_.begin());
    filled_ -= start_;
    start_ = 0;
  }
  if (buffer_.size() - filled_ < kReadChunk / 2) buffer_.resize(filled_ + kReadChunk);
  // A wait with a limit also ends when the command's answer falls due. A server that keeps talking
  // never lets a read wait long, so the answer's time is checked before every read as well: at
  // least once per buffer of responses, without asking the clock at each of them.
  std::optional<net::Clock::duration> wait = limit;
  if (limit && answer_due_) {
    if (auto late = past_due()) co_return Frame{Fault::Late, std::move(*late), {}, {}};
    wait = std::min(*limit, *answer_due_ - net::Clock::now());
  }
  auto n = co_await connection_->read_some(std::span<char>(buffer_.data() + filled_, buffer_.size() - filled_), wait);
  if (n) filled_ += *n;
  if (!n && limit && answer_due_)
    if (auto late = past_due()) co_return Frame{Fault::Late, std::move(*late), {}, {}};
  if (!n) co_return Frame{Fault::Transport, std::move(n).take_error(), {}, {}};
  if (*n == 0) co_return Frame{Fault::Closed, {}, {}, {}};
  co_return std::nullopt;
}

asio::awaitable<std::optional<Client::Frame>> Client::stream_literal(LiteralUse use, uint64_t size,
                                                                     std::optional<net::Clock::duration> limit) {
  while (size > 0) {
    if (start_ == filled_)
      if (auto fault = co_await read_more(limit)) co_return fault;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, filled_ - start_));
    if (use == LiteralUse::Stream) {
      if (auto taken = literal_consumer_->write(std::string_view(buffer_.data() + start_, piece)); !taken)
        co_return Frame{Fault::Consumer, std::move(taken).take_error(), {}, {}};
    }
    start_ += piece;
    size -= piece;
  }
  co_return std::nullopt;
}

Result<Response> Client::read_frame(Frame&& frame) {
  last_frame_size_ = frame.bytes.size();
  switch (frame.fault) {
    case Fault::Closed: return error(ErrorKind::Transient, std::string(kConnectionLost));
    case Fault::Transport: return error(frame.failure.kind, "io: " + frame.failure.text);
    case Fault::Late:
    case Fault::Consumer: return std::move(frame.failure);
    case Fault::Malformed: return error(frame.failure.kind, "parse: " + frame.failure.text);
    case Fault::None: break;
  }
  auto response = parse_response(frame.bytes, frame.streamed);
  if (!response) {
    ++responses_read_;
    return error(response.kind(), "parse: " + response.error());
  }
  // A server's farewell (a BYE before it closes an idle connection) answers nothing.
  const auto* status = std::get_if<StatusResponse>(&*response);
  if (!status || status->condition != Condition::Bye) ++responses_read_;
  return response;
}

std::optional<Result<Response>> Client::read_buffered() {
  auto frame = buffered_frame();
  if (!frame) return std::nullopt;
  return read_frame(std::move(*frame));
}

asio::awaitable<Result<Response>> Client::read_response(std::optional<net::Clock::duration> limit) {
  co_return read_frame(co_await next_frame(limit));
}

asio::awaitable<Status> Client::skip_greeting() {
  Frame frame = co_await next_frame(inactivity_limit_);
  switch (frame.fault) {
    case Fault::Closed: co_return error(ErrorKind::Transient, "The server closed the connection.");
    case Fault::Transport:
    case Fault::Late:
    case Fault::Consumer: co_return std::move(frame.failure);
    case Fault::Malformed: co_return error(frame.failure.kind, "parse: " + frame.failure.text);
    case Fault::None: break;
  }
  co_return Status{};
}

asio::awaitable<Status> Client::send_line(std::string_view line) {
  LP_CO_TRY(check_sendable(line));
  std::string wire(line);
  wire += "\r\n";
  auto sent = co_await connection_->write_all(wire, inactivity_limit_);
  if (!sent) co_return error(sent.kind(), "io: " + sent.error());
  // The answer to this line (a command's, or the rest of one after DONE) falls due from now.
  answer_due_ = net::Clock::now() + answer_limit_;
  co_return Status{};
}

asio::awaitable<Result<std::string>> Client::send_command(std::string_view command) {
  const bool transfer = command.starts_with("UID FETCH ") || command.starts_with("APPEND ");
  answer_limit_ = transfer ? command_limit_ * kTransferLimitFactor : command_limit_;
  std::string tag = 'A' + std::to_string(next_tag_++);
  LP_CO_TRY(co_await send_line(tag + " " + std::string(command)));
  co_return tag;
}

asio::awaitable<Result<StatusResponse>> Client::finish_each(const std::string& tag, const UntaggedHandler& on_untagged,
                                                            const ContinuationHandler& on_continuation) {
  while (true) {
    // Read in place: a response is large to move, and most come many to a read.
    std::optional<Result<Response>> next = read_buffered();
    if (!next) next = co_await read_response();
    if (!*next) co_return std::move(*next).take_error();
    Response& response = **next;
    if (auto* status = std::get_if<StatusResponse>(&response); status && !status->tag.empty()) {
      if (status->tag != tag)
        co_return error(ErrorKind::Protocol,
                        "parse: a completion for tag " + status->tag + " while waiting for " + tag);
      co_return std::move(*status);
    }
    if (auto* continuation = std::get_if<Continuation>(&response)) {
      if (!on_continuation) co_return error(ErrorKind::Protocol, "parse: unexpected continuation request");
      LP_CO_ASSIGN(std::string answer, on_continuation(*continuation));
      // Literal data may hold line breaks; only command lines are checked.
      answer += "\r\n";
      auto sent = co_await connection_->write_all(answer, inactivity_limit_);
      if (!sent) co_return error(sent.kind(), "io: " + sent.error());
      continue;
    }
    LP_CO_TRY(on_untagged(std::move(response)));
  }
}

asio::awaitable<Result<Completion>> Client::finish(const std::string& tag, const ContinuationHandler& on_continuation) {
  Completion completion;
  size_t kept = 0;
  auto keep = [&](Response&& response) -> Status {
    kept += last_frame_size_;
    if (kept > max_answer_bytes_)
      return error(ErrorKind::Protocol, "parse: the server's answer to one command is larger than " +
                                            std::to_string(max_answer_bytes_ >> 20) + " MiB");
    completion.untagged.push_back(std::move(response));
    return {};
  };
  LP_CO_ASSIGN(completion.done, co_await finish_each(tag, keep, on_continuation));
  co_return completion;
}

asio::awaitable<Result<Completion>> Client::run(std::string_view command, const ContinuationHandler& on_continuation) {
  LP_CO_ASSIGN(std::string tag, co_await send_command(command));
  LP_CO_ASSIGN(Completion completion, co_await finish(tag, on_continuation));
  if (completion.done.condition != Condition::Ok) co_return completion_failure(completion.done);
  co_return completion;
}

net::Connection& Client::reset_for_tls() {
  buffer_.clear();
  start_ = filled_ = 0;
  gathered_.clear();
  streamed_at_.clear();
  framer_.reset();
  return *connection_;
}

}  // namespace larkpost::imap
