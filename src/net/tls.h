#pragma once
// TLS for the mail clients: the built-in trust anchors, and nothing of the running system's store.
#include "core/result.h"

#include <asio/ssl/context.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace larkpost::net {

// The PEM bundle compiled into the program at build time.
std::string_view builtin_trust_anchors_pem();

// Which authorities a TLS connection trusts. The default is the built-in anchors only; a test
// passes its own certificate authority through the constructor, in addition to them. There is no
// way to trust a certificate that does not chain to one of these, or to skip the host name check.
class TlsTrust {
 public:
  TlsTrust() = default;
  explicit TlsTrust(std::string extra_authority_pem) : extra_pem_(std::move(extra_authority_pem)) {}

  // A client context for TLS 1.2 and 1.3 that verifies the peer against these authorities.
  Result<std::shared_ptr<asio::ssl::context>> client_context() const;

 private:
  std::string extra_pem_;
};

}  // namespace larkpost::net
