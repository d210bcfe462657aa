// Ed25519 signature checks (RFC 8032), for the signed release statements.
// The cryptography library is used in ed25519.cpp only.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tesselctl::updater {

// An Ed25519 public key: its 32 raw bytes.
using Ed25519PublicKey = std::array<unsigned char, 32>;

// The key whose standard base64 text (with its padding: 44 characters) is
// `text`; nothing when the text is anything else.
std::optional<Ed25519PublicKey> ed25519KeyFromBase64(std::string_view text);

// Whether `signature` (64 raw bytes) is `key`'s signature of exactly
// `message`. A signature of another length, or a key that is no point of the
// curve, never verifies.
bool ed25519Verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace tesselctl::updater
