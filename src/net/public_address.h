#pragma once
// Whether an address belongs to the public internet, for requests to hosts that a mail's sender
// chose: loopback, private, link-local, documentation, multicast and similar ranges are not.
#include <asio/ip/address.hpp>

namespace larkpost::net {

// IPv4 literals embedded in IPv6 (mapped, compatible, NAT64, 6to4) are judged as that IPv4
// address; fec0::/10 (the withdrawn site-local range) is not public.
bool is_public_ip(const asio::ip::address& address);

}  // namespace larkpost::net
