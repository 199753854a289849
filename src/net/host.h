#pragma once
// Host name rules shared by the IMAP and SMTP clients.
#include <string>
#include <string_view>

namespace larkpost::net {

// True for "localhost", an IPv4 address 127.x.y.z or the IPv6 address ::1, after trimming white
// space, dropping surrounding brackets and folding ASCII case. Names are never resolved here: a
// name that merely resolves to a loopback address is not loopback.
bool is_loopback_host(std::string_view host);
// The host as the loopback check reads it: trimmed, without surrounding brackets, in ASCII lower
// case. A connection that passed the check uses this form, so it reaches the host that was checked.
std::string normalised_host(std::string_view host);

// The refusal of plain text to a server that is not on this computer.
std::string plain_text_refused(std::string_view host);

// Whether `host` can be a TLS server name: a DNS name or an IP address.
bool is_valid_server_name(std::string_view host);
bool is_ip_address(std::string_view host);

std::string_view trim_space(std::string_view text);

}  // namespace larkpost::net
