#pragma once
// Form requests to Google's token and revocation endpoints over HTTPS, each with a new client and
// a 30-second total time-out, run on the runtime's blocking pool.
#include "core/result.h"
#include "core/runtime.h"
#include "oauth/google_client.h"
#include "oauth/token_response.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkpost::oauth {

inline constexpr std::chrono::seconds kOAuthRequestLimit{30};
// How much of a refusing server's reply reaches the error text, in characters.
inline constexpr size_t kServerTextLimit = 300;

// POSTs the grant to the client's token endpoint. A refusal reads "Google refused the sign-in
// ({status} {reason}): {first 300 characters of the reply}".
asio::awaitable<Result<Tokens>> post_token_request(Runtime& runtime, FormPairs pairs, const GoogleOAuthClient& client);

// Withdraws a refresh token at the revocation endpoint. Whether that worked is nobody's concern:
// a failure is dropped without a word.
asio::awaitable<void> revoke_token(Runtime& runtime, std::string refresh_token, std::string revocation_endpoint);

}  // namespace larkpost::oauth
