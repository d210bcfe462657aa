// Ed25519 signature checks (RFC 8032), for the signed release statements.
// The cryptography library is used in ed25519.cpp only.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace tesselctl::updater {

// An Ed25519 public key: its 32 raw bytes.
using Ed25519PublicKey = std::array<unsigned char, 32>;

// The key whose standard base64 text (with its padding: 44 characters) is
// `text`. The error says what else it is: no such text, or a point of small
// order (isSmallOrder), which no release key may be.
std::expected<Ed25519PublicKey, std::string> ed25519KeyFromBase64(std::string_view text);

// Whether `key` encodes one of the eight points of order 1, 2, 4 or 8, in
// any of the fourteen ways the curve's decoding accepts (x = 0 with the sign
// bit set, y written as y + p). For such a key a signature can be made
// without any private key, and OpenSSL's verification takes it.
bool isSmallOrder(const Ed25519PublicKey& key);

// Whether `signature` (64 raw bytes) is `key`'s signature of exactly
// `message`. A signature of another length, a key that is no point of the
// curve or a point of small order never verifies.
bool ed25519Verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace tesselctl::updater
