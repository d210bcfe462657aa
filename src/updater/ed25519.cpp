// OpenSSL's signature routines live here and nowhere else in the updater.
#include "ed25519.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <openssl/evp.h>

namespace tesselctl::updater {
namespace {

constexpr size_t kSignatureBytes = 64;
constexpr size_t kKeyTextLength = 44;  // 32 bytes in base64, with one "="

}  // namespace

std::optional<Ed25519PublicKey> ed25519KeyFromBase64(std::string_view text) {
  if (text.size() != kKeyTextLength) {
    return std::nullopt;
  }
  // 44 characters decode to 33 bytes, the last one standing for the "=".
  std::array<unsigned char, 33> raw{};
  if (EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())) != static_cast<int>(raw.size())) {
    return std::nullopt;
  }
  Ed25519PublicKey key{};
  std::copy_n(raw.begin(), key.size(), key.begin());
  // Each key has exactly one text: whatever else decoded to these bytes
  // (other padding, spare bits that are not zero) is refused.
  std::array<unsigned char, kKeyTextLength + 1> again{};
  EVP_EncodeBlock(again.data(), key.data(), static_cast<int>(key.size()));
  if (std::string_view(reinterpret_cast<const char*>(again.data()), kKeyTextLength) != text) {
    return std::nullopt;
  }
  return key;
}

bool ed25519Verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != kSignatureBytes) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) {
    return false;
  }
  // Ed25519 hashes the message itself: no digest is named, and the whole
  // message goes in one call (there is no streaming form).
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace tesselctl::updater
