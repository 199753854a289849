/*
 * Decides by elimination whether an address is public: whatever matches no refused range passes.
 * IPv4 addresses go through one prefix table, while IPv6 addresses are tested on their leading
 * 16-bit groups. IPv6 forms that carry an IPv4 address are unpacked and sent through the same
 * table, so a range added there also covers those spellings.
 */
#include "net/public_address.h"

#include <array>
#include <cstdint>

namespace larkpost::net {

namespace {

struct Range {
  // Host bits must be zero, because the masked address is compared with this value for equality.
  uint32_t base;
  int bits;
};

constexpr uint32_t v4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr std::array<Range, 14> kNotPublicV4{{
    {v4(0, 0, 0, 0), 8},
    {v4(10, 0, 0, 0), 8},
    {v4(100, 64, 0, 0), 10},
    {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16},
    {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 24},
    {v4(192, 0, 2, 0), 24},
    {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15},
    {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24},
    {v4(224, 0, 0, 0), 4},
    {v4(240, 0, 0, 0), 4},
}};

bool public_v4(uint32_t address) {
  for (const auto& range : kNotPublicV4) {
    const uint32_t mask = ~uint32_t{0} << (32 - range.bits);
    if ((address & mask) == range.base) return false;
  }
  return true;
}

uint32_t v4_at(const asio::ip::address_v6::bytes_type& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
}

bool all_zero(const asio::ip::address_v6::bytes_type& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b[i] != 0) return false;
  return true;
}

bool public_v6(const asio::ip::address_v6& address) {
  const auto b = address.to_bytes();
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible; :: and ::1 fall in it and are not public).
  if (all_zero(b, 0, 10) && ((b[10] == 0xff && b[11] == 0xff) || (b[10] == 0 && b[11] == 0)))
    return public_v4(v4_at(b, 12));
  const uint16_t first = static_cast<uint16_t>(b[0] << 8 | b[1]);
  const uint16_t second = static_cast<uint16_t>(b[2] << 8 | b[3]);
  if ((first & 0xffc0) == 0xfe80 || (first & 0xffc0) == 0xfec0) return false;  // link-local, site-local
  if ((first & 0xfe00) == 0xfc00) return false;                                // unique local
  if ((first & 0xff00) == 0xff00) return false;                                // multicast
  if (first == 0x2001 && (second == 0 || second == 0x0db8)) return false;      // Teredo, documentation
  // Bytes 4 to 11 must be zero, so 64:ff9b:1:: is refused whatever IPv4 address it ends in.
  if (first == 0x0064 && second == 0xff9b) return all_zero(b, 4, 12) && public_v4(v4_at(b, 12));  // NAT64
  if (first == 0x2002) return public_v4(v4_at(b, 2));                                             // 6to4
  return true;
}

}  // namespace

bool is_public_ip(const asio::ip::address& address) {
  if (address.is_v4()) return public_v4(address.to_v4().to_uint());
  return public_v6(address.to_v6());
}

}  // namespace larkpost::net
