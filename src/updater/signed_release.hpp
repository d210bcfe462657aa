// Signed releases: beside a build and its checksum the download server keeps
// "<build>.release", a statement of what was released
// (release_statement.hpp), and "<build>.release.sig", an Ed25519 signature of
// that statement's exact bytes (64 raw bytes, as `openssl pkeyutl -sign`
// writes it). A build with release keys built in takes a download only when
// such a statement, signed by one of its keys, names it; so whoever controls
// the download server alone cannot hand out a build of their own, nor one
// for another system, nor an older release that the build has left behind.
// The statement is checked before the build is downloaded, and its size
// bounds the download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "release_statement.hpp"
#include "updater.hpp"

namespace tesselctl::updater {

// The most the two documents may hold: the statement is six short lines,
// the signature 64 bytes. Anything longer is no such document, and reading
// it whole would let the server fill our memory.
inline constexpr std::size_t kMaxStatementBytes = 4096;
inline constexpr std::size_t kMaxSignatureBytes = 1024;

// The release at download location `url` as `trust` accepts it for the
// program `name`, before anything of the build itself is fetched. First
// `trust` itself must hold: every key the text of an Ed25519 key that is no
// point of small order, and a release time of this build's own, without
// which an update could go back to any older signed release. Then
// url + ".release" and url + ".release.sig" are fetched (each must answer
// with a success status and stay within its limit), the signature must
// verify with one of trust.publicKeys, and the statement must read
// (strictly), name `name` and this build's system and processor words, and
// have been released no earlier than trust.releasedAt. The error says which
// of these failed; it does not end in a full stop, so the caller can add
// what became of the executable.
std::expected<ReleaseStatement, std::string> checkSignedRelease(const std::string& url, const std::string& name,
                                                                const ReleaseTrust& trust);

// Whether the finished download from `url`, with SHA-256 `digest`
// (lower-case hex) and `size` bytes, is the build that `statement`, checked
// by checkSignedRelease, names. The error is worded as checkSignedRelease's.
std::expected<void, std::string> checkSignedDownload(const std::string& url, const ReleaseStatement& statement,
                                                     const std::string& digest, std::uint64_t size);

}  // namespace tesselctl::updater
