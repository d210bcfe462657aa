// Ed25519 release keys for the tests, made at run time or read from the PEM
// files the build made: the tests sign statements with them as the release
// scripts would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tesselctl::testing {

class ReleaseKey {
 public:
  // A new key pair.
  static ReleaseKey generate();
  // The private key in `pem` (as `openssl genpkey -algorithm ed25519` writes it).
  static ReleaseKey fromPem(const std::filesystem::path& pem);

  // The public key as the build setting takes it: base64 of its 32 raw bytes.
  std::string publicBase64() const;
  // The 64-byte Ed25519 signature of `message`.
  std::string sign(std::string_view message) const;
  // Writes the private key as PEM, for the release scripts to sign with.
  void writePem(const std::filesystem::path& file) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A release statement with these values, in the order the release scripts
// write them.
std::string releaseStatement(std::string_view name, std::string_view os, std::string_view arch, std::string_view sha256,
                             std::uint64_t size, std::string_view released);

// A signature of `message` made without any private key, for a public key
// (base64 of 32 bytes) of small order: R the identity, S zero, which holds
// when the key's order divides the message's hash value. Given only when
// OpenSSL's own verification takes it; nothing for other keys and messages.
std::optional<std::string> forgedSignature(std::string_view publicKeyBase64, std::string_view message);

}  // namespace tesselctl::testing
