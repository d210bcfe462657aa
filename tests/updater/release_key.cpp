#include "release_key.hpp"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace tesselctl::testing {

// Holding the key here keeps OpenSSL's types out of the header. Copies of a ReleaseKey share one
// Impl, and the key is freed with the last of them.
struct ReleaseKey::Impl {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

ReleaseKey ReleaseKey::generate() {
  ReleaseKey out;
  out.impl_ = std::make_shared<Impl>();
  out.impl_->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!out.impl_->key) {
    throw std::runtime_error("Ed25519 key generation failed");
  }
  return out;
}

ReleaseKey ReleaseKey::fromPem(const std::filesystem::path& pem) {
  ReleaseKey out;
  out.impl_ = std::make_shared<Impl>();
  // unique_ptr does not call its deleter on null, so a file that could not be opened is never
  // passed to fclose.
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pem.c_str(), "rb"), &std::fclose);
  if (file) {
    out.impl_->key.reset(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  }
  // A missing file, unreadable PEM and a key of another type all end in this one error. The null
  // test must come first, as the type is read from the key.
  if (!out.impl_->key || EVP_PKEY_get_id(out.impl_->key.get()) != EVP_PKEY_ED25519) {
    throw std::runtime_error("no Ed25519 private key in " + pem.string());
  }
  return out;
}

std::string ReleaseKey::publicBase64() const {
  unsigned char raw[32];
  size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(impl_->key.get(), raw, &length) != 1 || length != sizeof raw) {
    throw std::runtime_error("no raw Ed25519 public key");
  }
  // 32 bytes make 44 base64 characters, and EVP_EncodeBlock adds a terminating zero, so 45 of the
  // 64 bytes are used.
  unsigned char text[64] = {};
  const int n = EVP_EncodeBlock(text, raw, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

std::string ReleaseKey::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  size_t length = signature.size();
  // The digest argument is null because Ed25519 does its own hashing. `length` goes in as the room
  // available and comes back as the size written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != 64) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return signature;
}

void ReleaseKey::writePem(const std::filesystem::path& file) const {
  std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
  // The null cipher means that the key is written unencrypted, so no passphrase is needed to read
  // it.
  if (!out || PEM_write_PrivateKey(out.get(), impl_->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("could not write " + file.string());
  }
}

std::string releaseStatement(std::string_view name, std::string_view os, std::string_view arch, std::string_view sha256,
                             std::uint64_t size, std::string_view released) {
  const std::string sizeText = std::to_string(size);
  std::string text;
  for (const auto& [key, value] : {std::pair{"name", name},
                                   {"os", os},
                                   {"arch", arch},
                                   {"sha256", sha256},
                                   {"size", std::string_view(sizeText)},
                                   {"released", released}}) {
    text.append(key).append(" ").append(value).append("\n");
  }
  return text;
}

std::optional<std::string> forgedSignature(std::string_view publicKeyBase64, std::string_view message) {
  // 44 characters decode to 33 bytes, because EVP_DecodeBlock counts the padding as a zero byte.
  // Only the first 32 are the key.
  unsigned char raw[33] = {};
  if (publicKeyBase64.size() != 44 ||
      EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(publicKeyBase64.data()), 44) != 33) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, 32), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  signature[0] = 1;  // the identity point (0, 1)
  // Only a result of 1 means that the signature holds; a mismatch and an error both return
  // nothing, and callers can try another message.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return std::nullopt;
  }
  return signature;
}

}  // namespace tesselctl::testing
