// OpenSSL's signature routines live here and nowhere else in the updater.
#include "ed25519.hpp"

#include <memory>

#include <openssl/evp.h>

namespace tesselctl::updater {
namespace {

constexpr size_t kSignatureBytes = 64;

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<Ed25519PublicKey> ed25519KeyFromBase64(std::string_view text) {
  // 32 bytes are 43 characters of 6 bits and one '='; the last character's
  // two spare bits must be zero, so that each key has exactly one text.
  if (text.size() != 44 || text[43] != '=') {
    return std::nullopt;
  }
  Ed25519PublicKey key{};
  unsigned bits = 0;
  int held = 0;
  size_t out = 0;
  for (size_t i = 0; i < 43; ++i) {
    const int value = base64Value(text[i]);
    if (value < 0) {
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<unsigned>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      key[out++] = static_cast<unsigned char>(bits >> held);
      bits &= (1u << held) - 1;
    }
  }
  if (out != key.size() || bits != 0) {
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
