/*
 * Checks a downloaded file against a minisign key and signature, using OpenSSL for the Ed25519 and
 * BLAKE2b work. verify_minisign first splits both texts into lines, decodes the base64 ones and
 * compares sizes, algorithm marks and key ids, so malformed input is refused before the file is
 * opened. It then hashes the file in blocks, verifies the signature over that digest, and last
 * verifies the global signature. Success is reported only after both verifications pass.
 */
#include "updates/minisign.h"

#include "net/base64.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace larkpost::updates {

namespace {

constexpr size_t kKeyIdSize = 8;
constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines are views into `text`, which must outlive them. A final line break adds no empty line:
// "a\nb\n" gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest in OpenSSL, so the digest argument is null and the message
  // goes in whole, in one call.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> blake2b_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return error("the downloaded file cannot be read");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return error("no BLAKE2b digest");
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes are in the buffer;
    // gcount tells how many to hash.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return error("the downloaded file cannot be read");
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
  digest.resize(length);
  return digest;
}

}  // namespace

Status verify_minisign(const std::filesystem::path& file, std::string_view public_key, std::string_view signature) {
  auto key_lines = lines_of(public_key);
  auto key = key_lines.size() >= 2 ? net::base64_decode(key_lines[1]) : std::nullopt;
  // The decoded key is 2 + 8 + 32 = 42 bytes: the mark "Ed", the key id, then the raw key. The
  // decoded signature has the same layout with 64 bytes at the end, 74 in all.
  if (!key || key->size() != 2 + kKeyIdSize + kKeySize || !key->starts_with("Ed"))
    return error("the public key is not a minisign key");

  auto sig_lines = lines_of(signature);
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with(kTrustedPrefix)) return error("the signature is malformed");
  auto sig = net::base64_decode(sig_lines[1]);
  auto global = net::base64_decode(sig_lines[3]);
  if (!sig || sig->size() != 2 + kKeyIdSize + kSignatureSize || !global || global->size() != kSignatureSize)
    return error("the signature is malformed");
  // The case matters: the upper-case "ED" marks the prehashed form, while the key itself carries
  // "Ed".
  if (!sig->starts_with("ED")) return error("the signature is not over a BLAKE2b-512 digest");
  if (sig->compare(2, kKeyIdSize, *key, 2, kKeyIdSize) != 0) return error("the signature was made with another key");

  const std::string_view raw_key = std::string_view(*key).substr(2 + kKeyIdSize);
  const std::string_view file_signature = std::string_view(*sig).substr(2 + kKeyIdSize);
  LP_ASSIGN(auto digest, blake2b_of_file(file));
  if (!ed25519_verify(raw_key, file_signature, digest)) return error("the signature does not match the file");
  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix, so neither can be exchanged alone.
  std::string trusted = std::string(file_signature);
  trusted += sig_lines[2].substr(kTrustedPrefix.size());
  if (!ed25519_verify(raw_key, *global, trusted)) return error("the trusted comment's signature does not match");
  return {};
}

}  // namespace larkpost::updates
