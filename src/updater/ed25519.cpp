// OpenSSL's signature routines live here and nowhere else in the updater.
#include "ed25519.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <openssl/evp.h>

#include "util/base64.hpp"

namespace tesselctl::updater {
namespace {

constexpr size_t kSignatureBytes = 64;
constexpr size_t kKeyTextLength = 44;  // 32 bytes in base64, with one "="

// The encodings of the points of order 1, 2, 4 and 8, as key texts. With
// such a key A, [k]A is the identity for one hash value k in eight or fewer,
// so the signature (R = identity, S = 0) verifies for a message found by a
// few tries. cmake/ReleaseSettings.cmake refuses the same texts as build
// settings.
constexpr std::array<std::string_view, 14> kSmallOrderKeys = {
    // order 1, (0, 1): canonical, with the sign bit, y + p, y + p with the sign bit
    "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",
    "7v///////////////////////////////////////38=",
    "7v////////////////////////////////////////8=",
    // order 2, (0, -1): canonical, with the sign bit
    "7P///////////////////////////////////////38=",
    "7P////////////////////////////////////////8=",
    // order 4, (+-sqrt(-1), 0): both canonical, then y + p with either sign
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",
    "7f///////////////////////////////////////38=",
    "7f////////////////////////////////////////8=",
    // order 8: four points, canonical only (their y is far above 19)
    "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU=",
    "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU=",
    "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA3o=",
    "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA/o=",
};

std::string keyText(const Ed25519PublicKey& key) {
  return base64::encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                        base64::Alphabet::Standard, base64::Fill::Padded);
}

}  // namespace

std::expected<Ed25519PublicKey, std::string> ed25519KeyFromBase64(std::string_view text) {
  const std::string notAKey = "not the base64 text of an Ed25519 public key";
  if (text.size() != kKeyTextLength) {
    return std::unexpected(notAKey);
  }
  const auto raw = base64::decode(text, base64::Alphabet::Standard);
  if (!raw || raw->size() != Ed25519PublicKey{}.size()) {
    return std::unexpected(notAKey);
  }
  Ed25519PublicKey key{};
  std::copy_n(reinterpret_cast<const unsigned char*>(raw->data()), key.size(), key.begin());
  // Each key has exactly one text: whatever else decoded to these bytes
  // (other padding, spare bits that are not zero) is refused.
  if (keyText(key) != text) {
    return std::unexpected(notAKey);
  }
  if (isSmallOrder(key)) {
    return std::unexpected("a point of small order, for which signatures can be made without any private key");
  }
  return key;
}

bool isSmallOrder(const Ed25519PublicKey& key) {
  return std::ranges::find(kSmallOrderKeys, keyText(key)) != kSmallOrderKeys.end();
}

bool ed25519Verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
  // OpenSSL would take a forged signature for a key of small order.
  if (signature.size() != kSignatureBytes || isSmallOrder(key)) {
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
