/*
 * Each call builds a fresh curl handle, applies the options, runs the transfer on the calling
 * thread and sorts the outcome into a reply or an error. During the transfer curl passes body
 * pieces to collect, which stores, drops or forwards them as the Sink says. The Sink's flags are
 * read before curl's result code, because a stop asked for by collect also shows up as a curl
 * failure. An HTTP error status is an ordinary reply.
 */
#include "net/https.h"

#include "net/tls.h"

#include <curl/curl.h>

#include <memory>

namespace larkpost::net {

namespace {

// Shared by https_request and the write callback. It points at the reply's body and refers to the
// caller's write function, so it must not outlive the request.
struct Sink {
  std::string* body;
  std::optional<size_t> limit;
  bool keep;
  const std::function<bool(std::string_view)>& write;
  bool over_limit = false;
  bool refused = false;
};

// Returning n tells curl the piece was taken; CURL_WRITEFUNC_ERROR makes it stop the transfer. A
// write function takes precedence: keep and limit count only without one.
size_t collect(char* data, size_t size, size_t count, void* out) {
  auto& sink = *static_cast<Sink*>(out);
  const size_t n = size * count;
  if (sink.write) {
    if (sink.write(std::string_view(data, n))) return n;
    sink.refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!sink.keep) return n;
  // The piece that would cross the limit is not stored at all: with a limit of 100 and 90 bytes
  // held, 10 more are accepted, but 20 more end the transfer with 90 kept.
  if (sink.limit && sink.body->size() + n > *sink.limit) {
    sink.over_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink.body->append(data, n);
  return n;
}

// Internal marks a request that cannot work as built, or a lack of memory; Permanent a certificate
// that failed its check. The rest, such as a timeout or a failed lookup, may succeed later.
ErrorKind transport_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY: return ErrorKind::Internal;
    case CURLE_PEER_FAILED_VERIFICATION: return ErrorKind::Permanent;
    default: return ErrorKind::Transient;
  }
}

// curl's own parse of the URL, for the host and port a pinned address stands in for.
Result<std::string> resolve_entry(const std::string& url, const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return error(ErrorKind::Internal, "error sending request for url (" + url + "): the address is not valid");
  char* host = nullptr;
  char* port = nullptr;
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
  // CURLOPT_RESOLVE takes host:port:address, with an IPv6 address in brackets: "example" on port
  // 443 pinned to ::1 gives "example:443:[::1]".
  std::string entry = std::string(host ? host : "") + ":" + (port ? port : "443") + ":";
  curl_free(host);
  curl_free(port);
  entry += address.find(':') == std::string::npos ? address : "[" + address + "]";
  return entry;
}

}  // namespace

Result<HttpsReply> https_request(const HttpsOptions& options, const HttpsRequest& request) {
  // Runs once, even when several threads arrive together; if it fails, later calls end in the
  // Internal error below too.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(initialised ? curl_easy_init() : nullptr,
                                                             curl_easy_cleanup);
  if (!handle) return error(ErrorKind::Internal, "Could not start an HTTPS client.");
  CURL* curl = handle.get();
  HttpsReply reply;
  Sink sink{&reply.body, options.body_limit, options.keep_body, options.write_body};
  char message[CURL_ERROR_SIZE] = {};
  // curl keeps pointers to these lists and to the authorities text, not copies, so they are
  // declared out here to live until the transfer ends.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, curl_slist_free_all);
  std::string authorities;

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  // Keeps curl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
  // Redirects are held to the same schemes, so an https request is not sent on to plain http
  // unless protocols allows it.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, options.protocols.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  if (!options.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.no_proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  }
  if (!options.extra_authority_pem.empty()) {
    // The blob takes the place of curl's default CA file, so the built-in anchors must be included
    // to stay in force.
    authorities = std::string(builtin_trust_anchors_pem()) + "\n" + options.extra_authority_pem;
    curl_blob blob{authorities.data(), authorities.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (options.pinned_address) {
    LP_ASSIGN(auto entry, resolve_entry(request.url, *options.pinned_address));
    resolve.reset(curl_slist_append(nullptr, entry.c_str()));
    // The URL keeps its host name, so the certificate check does too; the entry covers only this
    // host and port.
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (request.method == "POST") {
    // Setting the fields also makes the request a POST. curl does not copy the body, and the
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (!request.content_type.empty()) {
      headers.reset(curl_slist_append(nullptr, ("Content-Type: " + request.content_type).c_str()));
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // Going over the limit is no error: the caller gets the status and the bytes stored so far.
  if (sink.over_limit) {
    reply.over_limit = true;
    return reply;
  }
  if (sink.refused) return error(ErrorKind::Permanent, "the answer could not be stored");
  if (rc != CURLE_OK) {
    // curl's error buffer is more specific than the general text but may be left empty.
    std::string why = message[0] ? message : curl_easy_strerror(rc);
    return error(transport_kind(rc), "error sending request for url (" + request.url + "): " + why);
  }
  return reply;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// A status missing from the table still gets a text: 299 gives its number and the unknown-code
// wording.
std::string status_text(long status) {
  auto phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace larkpost::net
