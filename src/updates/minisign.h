#pragma once
// Checking a file against a minisign signature: Ed25519 over the file's BLAKE2b-512 digest, and
// the global signature over that signature and the trusted comment. Only the prehashed form is
// accepted.
#include "core/result.h"

#include <filesystem>
#include <string_view>

namespace larkpost::updates {

// `public_key` and `signature` are the text of the .pub and .minisig files. Fails with a short
// reason when either is malformed, the key ids differ, or a signature does not match.
Status verify_minisign(const std::filesystem::path& file, std::string_view public_key, std::string_view signature);

}  // namespace larkpost::updates
