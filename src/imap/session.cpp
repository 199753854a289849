/*
 * Carries out IMAP commands over one connection for a signed-in session, and opens and signs in
 * that connection. Simple commands go through run_each, which sends the line, shows each untagged
 * response it is handed first to observe and then to the command's own handler, and turns a
 * completion other than OK into a failure. observe keeps mailbox_ current whichever command is
 * running, since a server may report new or removed messages during any of them. Fetching has its
 * own loop in uid_fetch_sets, which keeps two commands in flight and matches answers to them by
 * UID. append and idle drive client_ directly because both depend on a continuation request.
 * connect_imap puts one deadline around all the steps of connect_and_login.
 */
#include "imap/session.h"

#include "core/deadline.h"
#include "core/result.h"
#include "net/base64.h"
#include "net/host.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <map>

namespace larkpost::imap {

namespace {

using namespace asio::experimental::awaitable_operators;

// A refused sign-in is a matter for the user's credentials; a sign-in that failed for any other
// reason (a dropped connection, a busy server) keeps that reason's kind.
ErrorKind sign_in_kind(ErrorKind failed) { return failed == ErrorKind::Permanent ? ErrorKind::Auth : failed; }

// INBOX is one mailbox however its name is spelt.
std::string canonical_mailbox(std::string_view path) { return is_inbox_path(path) ? "INBOX" : std::string(path); }

}  // namespace

// EXISTS carries the new total and replaces the count, while EXPUNGE takes one message off it:
// from 10, two EXPUNGEs give 8, and a following EXISTS 9 gives 9. Flags count as a change whatever
// they say. The changed flag is only ever raised here; select starts it afresh.
void Session::observe(const Response& response) {
  if (auto* count = std::get_if<MessageCount>(&response)) {
    if (count->kind == MessageCount::Kind::Exists) {
      // Or-ed in, so an EXISTS repeating the known count cannot wipe out a change noted earlier.
      mailbox_.changed |= count->number != mailbox_.exists;
      mailbox_.exists = count->number;
    } else if (count->kind == MessageCount::Kind::Expunge) {
      // An EXPUNGE at a count of 0 leaves it at 0 rather than stepping below.
      if (mailbox_.exists > 0) --mailbox_.exists;
      mailbox_.changed = true;
    }
  } else if (auto* fetch = std::get_if<FetchData>(&response); fetch && fetch->flags) {
    mailbox_.changed = true;
  }
}

// on_untagged is held by reference while the coroutine is suspended, so the caller must await the
// call in the same expression that creates a temporary handler, as the methods below do.
asio::awaitable<Status> Session::run_each(std::string command, const UntaggedHandler& on_untagged) {
  LP_CO_ASSIGN(std::string tag, co_await client_.send_command(command));
  auto observed = [&](Response&& response) -> Status {
    // Observed first, because the handler may move the contents out of the response.
    observe(response);
    return on_untagged(std::move(response));
  };
  LP_CO_ASSIGN(StatusResponse done, co_await client_.finish_each(tag, observed));
  if (done.condition != Condition::Ok) co_return completion_failure(done);
  co_return Status{};
}

asio::awaitable<Status> Session::run_plain(std::string command) {
  co_return co_await run_each(std::move(command), [](Response&&) { return Status{}; });
}

// Names from several CAPABILITY responses are joined in the order they came. The result is empty
// when the server sent none.
asio::awaitable<Result<std::vector<std::string>>> Session::capability() {
  std::vector<std::string> names;
  LP_CO_TRY(co_await run_each("CAPABILITY", [&](Response&& r) {
    if (auto* caps = std::get_if<Capabilities>(&r)) names.insert(names.end(), caps->names.begin(), caps->names.end());
    return Status{};
  }));
  co_return names;
}

// The pattern * crosses hierarchy levels, so nested mailboxes are listed too. Names stay as the
// server sent them and are not decoded.
asio::awaitable<Result<std::vector<ListEntry>>> Session::list_mailboxes() {
  std::vector<ListEntry> entries;
  LP_CO_TRY(co_await run_each("LIST \"\" *", [&](Response&& r) {
    if (auto* entry = std::get_if<ListEntry>(&r)) entries.push_back(std::move(*entry));
    return Status{};
  }));
  co_return entries;
}

// The path is quoted before any state is touched, so a name that cannot be quoted leaves mailbox_
// as it was. After that mailbox_ is cleared before the command goes out, since a refused SELECT
// leaves no mailbox selected on the server either.
asio::awaitable<Result<SelectInfo>> Session::select(std::string_view path) {
  LP_CO_ASSIGN(std::string mailbox, quoted(path));
  mailbox_ = MailboxState{};
  SelectInfo info;
  Status unreadable;
  // The number of a response code such as "UIDVALIDITY 42"; none for another code.
  auto code_number = [&](const std::string& code, std::string_view name) -> std::optional<uint32_t> {
    // The space must follow the name directly, so a longer code that merely begins with the same
    // letters does not match.
    if (!code.starts_with(name) || code.size() <= name.size() || code[name.size()] != ' ') return std::nullopt;
    // stoul throws when no number follows the name, or when it is too large for unsigned long;
    // both end in the catch and are recorded as unreadable.
    try {
      unsigned long value = std::stoul(code.substr(name.size() + 1));
      // Beyond 32 bits it is no value a server may send: read as none given.
      if (value > UINT32_MAX) return std::nullopt;
      return static_cast<uint32_t>(value);
    } catch (const std::exception&) {
    }
    // Only noted here and reported after run_each returns, so the rest of the SELECT answer is
    // still read off the connection.
    unreadable = error(ErrorKind::Protocol, "parse: unreadable " + std::string(name) + " \"" + code + "\"");
    return std::nullopt;
  };
  LP_CO_TRY(co_await run_each("SELECT " + mailbox, [&](Response&& r) {
    if (auto* count = std::get_if<MessageCount>(&r); count && count->kind == MessageCount::Kind::Exists) {
      info.exists = count->number;
    } else if (auto* status = std::get_if<StatusResponse>(&r)) {
      // Assigned only when the code was found, so later status lines with other codes do not erase
      // a value already read.
      if (auto validity = code_number(status->code, "UIDVALIDITY")) info.uid_validity = validity;
      if (auto next = code_number(status->code, "UIDNEXT")) info.uid_next = next;
    }
    return Status{};
  }));
  LP_CO_TRY(std::move(unreadable));
  // The SELECT's own EXISTS has passed through observe and may have raised the changed flag, so
  // the state is rebuilt with the flag down: from here on it means news since this SELECT.
  mailbox_ = MailboxState{std::string(path), info.uid_validity, info.exists, false};
  // Stored under the canonical name, so "inbox" and "INBOX" share one entry.
  selected_.insert_or_assign(canonical_mailbox(path), info);
  co_return info;
}

// What the latest successful SELECT of this path reported, even if another mailbox has been
// selected since. observe does not update it, so its count may be behind mailbox_.
std::optional<SelectInfo> Session::last_select(std::string_view path) const {
  auto it = selected_.find(canonical_mailbox(path));
  if (it == selected_.end()) return std::nullopt;
  return it->second;
}

// Runs a single set through uid_fetch_sets. The vector and both callbacks are passed by reference,
// so they are named locals that live in this coroutine's frame until the inner one ends.
asio::awaitable<Status> Session::uid_fetch_each(std::string_view uid_set, std::string_view items,
                                                const std::function<Status(FetchData&&)>& on_fetch,
                                                const LiteralConsumer* literals) {
  // Named: GCC 12 cannot build a braced list inside a co_await expression.
  const std::vector<std::string> one_set{std::string(uid_set)};
  const std::function<Status(size_t, FetchData &&)> each = [&](size_t, FetchData&& f) {
    return on_fetch(std::move(f));
  };
  const std::function<asio::awaitable<Status>(size_t)> nothing_more = [](size_t) -> asio::awaitable<Status> {
    co_return Status{};
  };
  co_return co_await uid_fetch_sets(one_set, items, each, nothing_more, literals);
}

// Adapts a plain callback to the awaitable one. The at_once closure must outlive every coroutine
// it starts, which holds because this frame waits for the inner call.
asio::awaitable<Status> Session::uid_fetch_sets(const std::vector<std::string>& uid_sets, std::string_view items,
                                                const std::function<Status(size_t, FetchData&&)>& on_fetch,
                                                const std::function<Status(size_t)>& on_set_done) {
  const std::function<asio::awaitable<Status>(size_t)> at_once = [&](size_t set) -> asio::awaitable<Status> {
    co_return on_set_done(set);
  };
  co_return co_await uid_fetch_sets(uid_sets, items, on_fetch, at_once);
}

// Fetches several UID sets with overlapping commands. Three counters move through the sets in
// order, with handed <= finished <= sent: sets before sent have been requested, those before
// finished are fully answered, and those before handed have had on_set_done called. on_fetch gets
// a message as soon as all its items are in, along with the index of its set.
asio::awaitable<Status> Session::uid_fetch_sets(const std::vector<std::string>& uid_sets, std::string_view items,
                                                const std::function<Status(size_t, FetchData&&)>& on_fetch,
                                                const std::function<asio::awaitable<Status>(size_t)>& on_set_done,
                                                const LiteralConsumer* literals) {
  client_.set_literal_consumer(literals);
  // Takes the consumer off the client on every way out, early failures included, so a later
  // command cannot reach a pointer whose target may be gone.
  struct Forget {
    Client& client;
    ~Forget() { client.set_literal_consumer(nullptr); }
  } forget{client_};
  // The set being answered and the next one: enough for the server never to wait for us, while
  // what waits unread stays a set's worth.
  constexpr size_t kCommandsInFlight = 2;
  // Canonical names, matching the form in which FetchData keeps item names; otherwise the
  // assembler could not tell when a message is whole.
  const std::vector<std::string> wanted = requested_items(items);
  struct Command {
    std::string tag;
    bool done = false;
    // Answers still missing items, by UID, until a later response completes them.
    FetchAssembler assembly;
  };
  std::vector<Command> commands;
  commands.reserve(uid_sets.size());
  for (size_t i = 0; i < uid_sets.size(); ++i) commands.push_back(Command{{}, false, FetchAssembler(wanted)});
  size_t sent = 0, finished = 0, handed = 0;
  while (true) {
    // Sending comes before on_set_done, so the server has work while the callback runs. With three
    // sets, 0 and 1 go out at first; once 0 is answered, 2 is sent and only then is set 0 handed
    // over.
    for (; sent < commands.size() && sent < finished + kCommandsInFlight; ++sent) {
      LP_CO_ASSIGN(commands[sent].tag,
                   co_await client_.send_command("UID FETCH " + uid_sets[sent] + " " + std::string(items)));
    }
    for (; handed < finished; ++handed) LP_CO_TRY(co_await on_set_done(handed));
    // With no sets at all this is reached on the first round, before anything is sent or read.
    if (handed == commands.size()) break;

    // Read in place: a response is large to move, and most come many to a read.
    std::optional<Result<Response>> next = client_.read_buffered();
    if (!next) next = co_await client_.read_response();
    if (!*next) co_return std::move(*next).take_error();
    Response& response = **next;
    if (auto* status = std::get_if<StatusResponse>(&response); status && !status->tag.empty()) {
      // The search covers every command in flight, not just the oldest, because a completion for
      // the later one may arrive first.
      auto it = std::find_if(commands.begin() + static_cast<std::ptrdiff_t>(finished),
                             commands.begin() + static_cast<std::ptrdiff_t>(sent),
                             [&](const Command& c) { return c.tag == status->tag; });
      if (it == commands.begin() + static_cast<std::ptrdiff_t>(sent))
        co_return error(ErrorKind::Protocol,
                        "parse: a completion for tag " + status->tag + " while waiting for " + commands[finished].tag);
      if (status->condition != Condition::Ok) co_return completion_failure(*status);
      it->done = true;
      // finished passes only an unbroken run of done commands. If set 1 completes before set 0 it
      // waits, and set 0's completion then moves finished on by two, which keeps on_set_done in
      // order.
      for (; finished < sent && commands[finished].done; ++finished) {
        // What never became whole was the server's own news about those messages.
        for (const auto& [uid, fetch] : commands[finished].assembly.take_partial())
          if (fetch.flags) mailbox_.changed = true;
      }
      continue;
    }
    if (std::holds_alternative<Continuation>(response))
      co_return error(ErrorKind::Protocol, "parse: unexpected continuation request");
    auto* fetch = std::get_if<FetchData>(&response);
    // An owner equal to sent means no command in flight asked for this response. That covers
    // responses other than FETCH, a FETCH without a UID, and one whose UID is in none of the open
    // sets; these go to observe as the server's own news.
    size_t owner = sent;
    if (fetch && fetch->uid) {
      for (owner = finished; owner < sent && !uid_set_contains(uid_sets[owner], *fetch->uid); ++owner) {
      }
    }
    if (owner == sent) {
      observe(response);
      continue;
    }
    // Answers bypass observe, so flags that were asked for do not mark the mailbox as changed. add
    // returns nothing while items are missing, and the loop then simply reads on.
    if (auto whole = commands[owner].assembly.add(std::move(*fetch))) LP_CO_TRY(on_fetch(owner, std::move(*whole)));
  }
  co_return Status{};
}

// Messages come in the order they became whole, which need not be UID order. A UID the server does
// not answer, or answers only in part, is absent, so the result can be shorter than the set.
asio::awaitable<Result<std::vector<FetchData>>> Session::uid_fetch(std::string_view uid_set, std::string_view items) {
  std::vector<FetchData> fetched;
  LP_CO_TRY(co_await uid_fetch_each(uid_set, items, [&](FetchData&& f) {
    fetched.push_back(std::move(f));
    return Status{};
  }));
  co_return fetched;
}

// A server may split its result over several SEARCH responses. The first numbers are moved in and
// later ones appended, without sorting or removing duplicates.
asio::awaitable<Result<std::vector<uint32_t>>> Session::uid_search(std::string_view criteria) {
  std::vector<uint32_t> uids;
  LP_CO_TRY(co_await run_each("UID SEARCH " + std::string(criteria), [&](Response&& r) {
    if (auto* s = std::get_if<SearchResult>(&r)) {
      if (uids.empty()) uids = std::move(s->numbers);
      else uids.insert(uids.end(), s->numbers.begin(), s->numbers.end());
    }
    return Status{};
  }));
  co_return uids;
}

// .SILENT asks the server not to send the new flags back; such an echo would pass through observe
// and mark the mailbox as changed by our own command. flags is the bare list, since the
// parentheses are added here.
asio::awaitable<Status> Session::uid_store(std::string_view uid_set, FlagChange change, std::string_view flags) {
  std::string op = change == FlagChange::Add ? " +FLAGS.SILENT (" : " -FLAGS.SILENT (";
  co_return co_await run_plain("UID STORE " + std::string(uid_set) + op + std::string(flags) + ")");
}

// Needs a server with the MOVE extension. The EXPUNGE responses for messages that leave reach
// observe, so the count in mailbox_ falls as they go.
asio::awaitable<Status> Session::uid_move(std::string_view uid_set, std::string_view destination) {
  LP_CO_ASSIGN(std::string mailbox, quoted(destination));
  co_return co_await run_plain("UID MOVE " + std::string(uid_set) + " " + mailbox);
}

asio::awaitable<Status> Session::uid_copy(std::string_view uid_set, std::string_view destination) {
  LP_CO_ASSIGN(std::string mailbox, quoted(destination));
  co_return co_await run_plain("UID COPY " + std::string(uid_set) + " " + mailbox);
}

// Needs the UIDPLUS extension. Removes only messages that are both in the set and flagged
// \Deleted.
asio::awaitable<Status> Session::uid_expunge(std::string_view uid_set) {
  co_return co_await run_plain("UID EXPUNGE " + std::string(uid_set));
}

// Removes every \Deleted message in the selected mailbox, including those another client flagged.
asio::awaitable<Status> Session::expunge() { co_return co_await run_plain("EXPUNGE"); }

// Announces the message as a literal and sends its bytes only when the server asks for them. The
// number in braces is a byte count, so a message of 2048 bytes is announced as {2048}. The
// arguments are views and must stay valid until the call completes.
asio::awaitable<Status> Session::append(std::string_view path, std::string_view flags, std::string_view message) {
  LP_CO_ASSIGN(std::string mailbox, quoted(path));
  std::string command = "APPEND " + mailbox + " (" + std::string(flags) + ") {" + std::to_string(message.size()) + "}";
  bool sent = false;
  auto send_message = [&](const Continuation&) -> Result<std::string> {
    // One literal was announced, so only one continuation can be answered; replying again would
    // send the message a second time.
    if (sent) return error(ErrorKind::Protocol, "parse: a second continuation request during APPEND");
    sent = true;
    return std::string(message);
  };
  LP_CO_ASSIGN(std::string tag, co_await client_.send_command(command));
  auto observed = [this](Response&& r) {
    observe(r);
    return Status{};
  };
  LP_CO_ASSIGN(StatusResponse done, co_await client_.finish_each(tag, observed, send_message));
  // A refusal of the literal and a refusal of the stored message read the same to the user.
  if (done.condition != Condition::Ok)
    co_return error(completion_failure(done).kind, "could not append mail to mailbox");
  co_return Status{};
}

// Waits until the server sends something, wake fires or max_wait runs out, and tells which by the
// returned IdleEnd. The connection is ready for the next command afterwards, because the IDLE is
// closed with DONE and its completion read.
asio::awaitable<Result<IdleEnd>> Session::idle(WakeSignal& wake, std::chrono::steady_clock::duration max_wait) {
  LP_CO_ASSIGN(std::string tag, co_await client_.send_command("IDLE"));
  while (true) {
    LP_CO_ASSIGN(Response response, co_await client_.read_response());
    // Waiting starts only at the continuation request. Untagged responses that arrive before it
    // are observed and do not end the wait.
    if (std::holds_alternative<Continuation>(response)) break;
    if (auto* status = std::get_if<StatusResponse>(&response); status && status->tag == tag) {
      if (status->condition != Condition::Ok) co_return completion_failure(*status);
      co_return error(ErrorKind::Protocol, "parse: IDLE ended before it began");
    }
    observe(response);
  }

  // Only reading may fail here; the server's news itself is left to the next pass to find. The
  // read and the wake race inside with_deadline, on its strand.
  auto outcome = co_await with_deadline(client_.read_response(std::nullopt) || wake.wait(), max_wait);
  // An empty outcome means the time ran out, so TimeUp stands unless a branch below replaces it.
  // Index 0 is the read and the other index the wake; the race cancels the loser and waits for it
  // to stop, so no read is left pending when finish_each reads.
  IdleEnd end = IdleEnd::TimeUp;
  if (outcome && outcome->index() == 0) {
    LP_CO_ASSIGN(Response news, std::move(std::get<0>(*outcome)));
    // The server may end IDLE itself with its completion; then there is nothing to send DONE to.
    if (auto* status = std::get_if<StatusResponse>(&news); status && !status->tag.empty()) {
      if (status->tag != tag)
        co_return error(ErrorKind::Protocol,
                        "parse: a completion for tag " + status->tag + " while waiting for " + tag);
      if (status->condition != Condition::Ok) co_return completion_failure(*status);
      // OK to our own tag has already closed the command, so this returns without DONE.
      co_return IdleEnd::News;
    }
    observe(news);
    end = IdleEnd::News;
  } else if (outcome) {
    end = IdleEnd::Woken;
  }

  // Sent for all three endings. News that crosses with DONE is still observed below, but does not
  // change the end already chosen.
  LP_CO_TRY(co_await client_.send_line("DONE"));
  auto observed = [this](Response&& r) {
    observe(r);
    return Status{};
  };
  LP_CO_ASSIGN(StatusResponse done, co_await client_.finish_each(tag, observed));
  if (done.condition != Condition::Ok) co_return completion_failure(done);
  co_return end;
}

// The length test must come first, because std::equal takes its length from path and would read
// past "INBOX" for a longer one. "InBox" matches; "INBOX/Work" does not.
bool is_inbox_path(std::string_view path) {
  // ASCII only: the user's locale must not change which name is INBOX.
  return path.size() == 5 && std::equal(path.begin(), path.end(), "INBOX", [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
         });
}

// Keeps the order of the input: 7, 8, 9, 12, 5, 4 becomes "7:9,12,4:5". An empty list gives an
// empty string, which is not a valid set to send.
std::string uid_set_text(const std::vector<uint32_t>& uids) {
  std::string out;
  for (size_t first = 0; first < uids.size();) {
    // A run of neighbours, going up or down by one, is written as a range: a chunk of new mail
    // is one short range instead of hundreds of numbers for the server to read.
    size_t last = first;
    // Equal neighbours have no direction, so a duplicate starts a part of its own: 5, 5 is written
    // "5,5".
    if (first + 1 < uids.size() && uids[first] != uids[first + 1]) {
      const bool up = uids[first + 1] > uids[first];
      // Computed in 64 bits so the ends do not wrap. In 32 bits, 4294967294, 4294967295, 0 would
      // pass for one rising run and be written as "0:4294967294", nearly every UID there is.
      auto next_of = [&](uint32_t uid) -> int64_t { return up ? int64_t{uid} + 1 : int64_t{uid} - 1; };
      while (last + 1 < uids.size() && int64_t{uids[last + 1]} == next_of(uids[last])) ++last;
    }
    if (!out.empty()) out += ',';
    // Low end first: some servers read "9:7" less kindly than "7:9".
    out += std::to_string(std::min(uids[first], uids[last]));
    if (last > first) out += ':' + std::to_string(std::max(uids[first], uids[last]));
    first = last + 1;
  }
  return out;
}

// Decides which command a FETCH response belongs to. A part that cannot be read counts as
// containing the UID, so the response is treated as an answer rather than as unasked news. In
// "100:*" the star stands for the largest 32-bit number, so 150 is inside and 99 is not.
bool uid_set_contains(std::string_view uid_set, uint32_t uid) {
  auto number = [](std::string_view text) -> std::optional<uint64_t> {
    if (text == "*") return uint64_t{UINT32_MAX};
    // Ten digits hold every 32-bit number and cannot overflow the 64-bit sum.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
  };
  while (!uid_set.empty()) {
    size_t comma = uid_set.find(',');
    std::string_view part = uid_set.substr(0, comma);
    // Without a comma the whole rest is dropped, which ends the loop after this part.
    uid_set.remove_prefix(comma == std::string_view::npos ? uid_set.size() : comma + 1);
    size_t colon = part.find(':');
    auto first = number(part.substr(0, colon));
    auto last = colon == std::string_view::npos ? first : number(part.substr(colon + 1));
    if (!first || !last) return true;
    // A range may be written either way round.
    if (std::min(*first, *last) <= uid && uid <= std::max(*first, *last)) return true;
  }
  return false;
}

// Order matters here: encryption is in place before any credentials are sent, except to a loopback
// host with security set to None. The settings are taken by value so they live in the coroutine's
// frame across its suspensions.
asio::awaitable<Result<SessionPtr>> connect_and_login(net::ServerSettings server, net::LoginSecret login,
                                                      net::TlsTrust trust, ClientLimits limits) {
  if (server.security == net::Security::None && !net::is_loopback_host(server.host))
    co_return error(ErrorKind::Permanent, net::plain_text_refused(server.host));

  LP_CO_ASSIGN(auto endpoints, co_await net::resolve(server.host, server.port));
  LP_CO_ASSIGN(auto connection, co_await net::Connection::connect(endpoints));
  // With Tls the handshake precedes the greeting, since the server speaks IMAP only inside the
  // encrypted channel. With Starttls the greeting and the STARTTLS command go in plain text first.
  if (server.security == net::Security::Tls) LP_CO_TRY(co_await connection->start_tls(server.host, trust));

  Client client(std::move(connection), kInactivityLimit, kMaxAnswerBytes, limits);
  LP_CO_TRY(co_await client.skip_greeting());

  if (server.security == net::Security::Starttls) {
    // A server that refuses STARTTLS ends the attempt here; the sign-in is not tried without
    // encryption.
    LP_CO_TRY(co_await client.run("STARTTLS"));
    LP_CO_TRY(co_await client.reset_for_tls().start_tls(server.host, trust));
  }

  if (auto* password = std::get_if<net::Password>(&login)) {
    // Quoting and LOGIN share one lambda so that a failure of either gets the same message and
    // kind mapping below.
    auto sign_in = [&]() -> asio::awaitable<Status> {
      LP_CO_ASSIGN(std::string user, quoted(server.username));
      LP_CO_ASSIGN(std::string secret, quoted(password->text));
      LP_CO_TRY(co_await client.run("LOGIN " + user + " " + secret));
      co_return Status{};
    };
    if (auto signed_in = co_await sign_in(); !signed_in)
      co_return error(sign_in_kind(signed_in.kind()), "The server did not accept the sign-in: " + signed_in.error());
  } else {
    const std::string answer =
        net::base64_encode(net::xoauth2_text(server.username, std::get<net::AccessToken>(login).token));
    // Every challenge, an error challenge included, gets the same answer; the server then ends
    // the exchange with its completion.
    auto answer_challenge = [&](const Continuation& c) -> Result<std::string> {
      // Decoded only to check its form; what the challenge says is not used.
      if (!net::base64_decode(c.text))
        return error(ErrorKind::Protocol, "parse: the server's challenge is not valid base64");
      return answer;
    };
    if (auto signed_in = co_await client.run("AUTHENTICATE XOAUTH2", answer_challenge); !signed_in)
      co_return error(sign_in_kind(signed_in.kind()),
                      "The server did not accept the Google sign-in: " + signed_in.error());
  }
  co_return std::make_shared<Session>(std::move(client));
}

// The deadline covers everything from resolving the name to the end of the sign-in.
asio::awaitable<Result<SessionPtr>> connect_imap(net::ServerSettings server, net::LoginSecret login,
                                                 net::TlsTrust trust, std::chrono::steady_clock::duration deadline,
                                                 ClientLimits limits) {
  // Copied out because server is moved into the coroutine before the timeout message needs the
  // name.
  std::string host = server.host;
  auto session = co_await with_deadline(
      connect_and_login(std::move(server), std::move(login), std::move(trust), limits), deadline);
  // A value here means connect_and_login finished in time, whether with a session or with its own
  // failure, and either is passed on. Only an empty one is a timeout, reported as Transient.
  if (session) co_return std::move(*session);
  co_return error(ErrorKind::Transient, "Connecting to " + host + " timed out.");
}

}  // namespace larkpost::imap
