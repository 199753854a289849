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

template <class T>
void collect(const std::vector<Response>& responses, std::vector<T>& out) {
  for (const auto& r : responses)
    if (auto* v = std::get_if<T>(&r)) out.push_back(*v);
}

// A refused sign-in is a matter for the user's credentials; a sign-in that failed for any other
// reason (a dropped connection, a busy server) keeps that reason's kind.
ErrorKind sign_in_kind(ErrorKind failed) { return failed == ErrorKind::Permanent ? ErrorKind::Auth : failed; }

}  // namespace

asio::awaitable<Status> Session::run_plain(std::string command) {
  LP_CO_TRY(co_await client_.run(command));
  co_return Status{};
}

asio::awaitable<Result<std::vector<std::string>>> Session::capability() {
  LP_CO_ASSIGN(Completion c, co_await client_.run("CAPABILITY"));
  std::vector<std::string> names;
  for (const auto& r : c.untagged)
    if (auto* caps = std::get_if<Capabilities>(&r)) names.insert(names.end(), caps->names.begin(), caps->names.end());
  co_return names;
}

asio::awaitable<Result<std::vector<ListEntry>>> Session::list_mailboxes() {
  LP_CO_ASSIGN(Completion c, co_await client_.run("LIST \"\" *"));
  std::vector<ListEntry> entries;
  collect(c.untagged, entries);
  co_return entries;
}

asio::awaitable<Result<SelectInfo>> Session::select(std::string_view path) {
  LP_CO_ASSIGN(std::string mailbox, quoted(path));
  LP_CO_ASSIGN(Completion c, co_await client_.run("SELECT " + mailbox));
  SelectInfo info;
  for (const auto& r : c.untagged) {
    if (auto* count = std::get_if<MessageCount>(&r); count && count->kind == MessageCount::Kind::Exists) {
      info.exists = count->number;
    } else if (auto* status = std::get_if<StatusResponse>(&r); status && status->code.starts_with("UIDVALIDITY ")) {
      try {
        unsigned long value = std::stoul(status->code.substr(12));
        if (value <= UINT32_MAX) info.uid_validity = static_cast<uint32_t>(value);
      } catch (const std::exception&) {
        co_return error(ErrorKind::Protocol, "parse: unreadable UIDVALIDITY \"" + status->code + "\"");
      }
    }
  }
  co_return info;
}

asio::awaitable<Result<std::vector<FetchData>>> Session::uid_fetch(std::string_view uid_set, std::string_view items) {
  LP_CO_ASSIGN(Completion c, co_await client_.run("UID FETCH " + std::string(uid_set) + " " + std::string(items)));
  std::vector<FetchData> joined;
  std::map<uint32_t, size_t> index_of_uid;
  for (auto& r : c.untagged) {
    auto* fetch = std::get_if<FetchData>(&r);
    if (!fetch || !fetch->uid) continue;
    auto [it, fresh] = index_of_uid.try_emplace(*fetch->uid, joined.size());
    if (fresh) joined.push_back(std::move(*fetch));
    else joined[it->second].merge(std::move(*fetch));
  }
  const std::vector<std::string> wanted = requested_items(items);
  std::erase_if(joined, [&](const FetchData& f) {
    return !std::all_of(wanted.begin(), wanted.end(), [&](const std::string& item) { return f.has_item(item); });
  });
  co_return joined;
}

asio::awaitable<Result<std::vector<uint32_t>>> Session::uid_search(std::string_view criteria) {
  LP_CO_ASSIGN(Completion c, co_await client_.run("UID SEARCH " + std::string(criteria)));
  std::vector<uint32_t> uids;
  for (const auto& r : c.untagged)
    if (auto* s = std::get_if<SearchResult>(&r)) uids.insert(uids.end(), s->numbers.begin(), s->numbers.end());
  co_return uids;
}

asio::awaitable<Status> Session::uid_store(std::string_view uid_set, FlagChange change, std::string_view flags) {
  std::string op = change == FlagChange::Add ? " +FLAGS.SILENT (" : " -FLAGS.SILENT (";
  co_return co_await run_plain("UID STORE " + std::string(uid_set) + op + std::string(flags) + ")");
}

asio::awaitable<Status> Session::uid_move(std::string_view uid_set, std::string_view destination) {
  LP_CO_ASSIGN(std::string mailbox, quoted(destination));
  co_return co_await run_plain("UID MOVE " + std::string(uid_set) + " " + mailbox);
}

asio::awaitable<Status> Session::uid_copy(std::string_view uid_set, std::string_view destination) {
  LP_CO_ASSIGN(std::string mailbox, quoted(destination));
  co_return co_await run_plain("UID COPY " + std::string(uid_set) + " " + mailbox);
}

asio::awaitable<Status> Session::uid_expunge(std::string_view uid_set) {
  co_return co_await run_plain("UID EXPUNGE " + std::string(uid_set));
}

asio::awaitable<Status> Session::expunge() { co_return co_await run_plain("EXPUNGE"); }

asio::awaitable<Status> Session::append(std::string_view path, std::string_view flags, std::string_view message) {
  LP_CO_ASSIGN(std::string mailbox, quoted(path));
  std::string command = "APPEND " + mailbox + " (" + std::string(flags) + ") {" + std::to_string(message.size()) + "}";
  bool sent = false;
  auto send_message = [&](const Continuation&) -> Result<std::string> {
    if (sent) return error(ErrorKind::Protocol, "parse: a second continuation request during APPEND");
    sent = true;
    return std::string(message);
  };
  LP_CO_ASSIGN(std::string tag, co_await client_.send_command(command));
  LP_CO_ASSIGN(Completion c, co_await client_.finish(tag, send_message));
  // A refusal of the literal and a refusal of the stored message read the same to the user.
  if (c.done.condition != Condition::Ok)
    co_return error(completion_failure(c.done).kind, "could not append mail to mailbox");
  co_return Status{};
}

asio::awaitable<Result<IdleEnd>> Session::idle(WakeSignal& wake, std::chrono::steady_clock::duration max_wait) {
  LP_CO_ASSIGN(std::string tag, co_await client_.send_command("IDLE"));
  while (true) {
    LP_CO_ASSIGN(Response response, co_await client_.read_response());
    if (std::holds_alternative<Continuation>(response)) break;
    if (auto* status = std::get_if<StatusResponse>(&response); status && status->tag == tag) {
      if (status->condition != Condition::Ok) co_return completion_failure(*status);
      co_return error(ErrorKind::Protocol, "parse: IDLE ended before it began");
    }
  }

  // Only reading may fail here; the server's news itself is left to the next pass to find. The
  // read and the wake race inside with_deadline, on its strand.
  auto outcome = co_await with_deadline(client_.read_response(std::nullopt) || wake.wait(), max_wait);
  IdleEnd end = IdleEnd::TimeUp;
  if (outcome && outcome->index() == 0) {
    LP_CO_TRY(std::get<0>(*outcome));
    end = IdleEnd::News;
  } else if (outcome) {
    end = IdleEnd::Woken;
  }

  LP_CO_TRY(co_await client_.send_line("DONE"));
  LP_CO_ASSIGN(Completion c, co_await client_.finish(tag));
  if (c.done.condition != Condition::Ok) co_return completion_failure(c.done);
  co_return end;
}

asio::awaitable<Result<SessionPtr>> connect_and_login(net::ServerSettings server, net::LoginSecret login,
                                                      net::TlsTrust trust) {
  if (server.security == net::Security::None && !net::is_loopback_host(server.host))
    co_return error(ErrorKind::Permanent, net::plain_text_refused(server.host));

  LP_CO_ASSIGN(auto endpoints, co_await net::resolve(server.host, server.port));
  LP_CO_ASSIGN(auto connection, co_await net::Connection::connect(endpoints));
  if (server.security == net::Security::Tls) LP_CO_TRY(co_await connection->start_tls(server.host, trust));

  Client client(std::move(connection));
  LP_CO_TRY(co_await client.skip_greeting());

  if (server.security == net::Security::Starttls) {
    LP_CO_TRY(co_await client.run("STARTTLS"));
    LP_CO_TRY(co_await client.reset_for_tls().start_tls(server.host, trust));
  }

  if (auto* password = std::get_if<net::Password>(&login)) {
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

asio::awaitable<Result<SessionPtr>> connect_imap(net::ServerSettings server, net::LoginSecret login,
                                                 net::TlsTrust trust, std::chrono::steady_clock::duration deadline) {
  std::string host = server.host;
  auto session =
      co_await with_deadline(connect_and_login(std::move(server), std::move(login), std::move(trust)), deadline);
  if (session) co_return std::move(*session);
  co_return error(ErrorKind::Transient, "Connecting to " + host + " timed out.");
}

}  // namespace larkpost::imap
