/*
 * Builds an OpenSSL client context that accepts only TLS 1.2 and 1.3 and holds the built-in
 * anchors plus an optional extra authority, reporting a failed load as an error.
 */
#include "net/tls.h"

#include <asio/buffer.hpp>

namespace larkpost::net {

Result<std::shared_ptr<asio::ssl::context>> TlsTrust::client_context() const {
  // Built afresh for every connection: nothing of one connection's TLS state reaches another.
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  asio::error_code ec;
  ctx->add_certificate_authority(asio::buffer(builtin_trust_anchors_pem()), ec);
  if (ec) return error("could not load the built-in trust anchors: " + ec.message());
  if (!extra_pem_.empty()) {
    ctx->add_certificate_authority(asio::buffer(extra_pem_), ec);
    if (ec) return error("could not load the certificate authority: " + ec.message());
  }
  // An OpenSSL client otherwise carries on after a failed chain check, which would leave the
  // loaded anchors without effect.
  ctx->set_verify_mode(asio::ssl::verify_peer);
  return ctx;
}

}  // namespace larkpost::net
