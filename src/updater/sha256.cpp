// OpenSSL's digests live here and its signatures in ed25519.cpp, nowhere else
// in the updater.
#include "sha256.hpp"

#include <array>
#include <cerrno>
#include <stdexcept>

#include <openssl/evp.h>

#include "util/files.hpp"
#include "util/unique_fd.hpp"

namespace tesselctl::updater {

// Held behind a pointer so that the header needs no OpenSSL types. The deleter frees the context
// with its owner, also when the constructor below throws, since state_ is complete by then.
struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // Only an out-of-memory condition makes these fail; there is no digest to give then.
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

// Defaulted here rather than in the header, because deleting State through unique_ptr needs its
// full definition.
Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
  if (!bytes.empty()) {
    EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
  }
}

std::string Sha256::hexDigest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Finishes the context, so nothing can be added afterwards. SHA-256 sets length to 32, which
  // gives 64 digits.
  EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 gives 'a' (10), then '7'.
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

std::expected<std::string, std::string> sha256File(const std::filesystem::path& file) {
  files::UniqueFd in = files::openForReading(file);
  if (!in.valid()) {
    return std::unexpected(files::failure("open", file, errno));
  }
  Sha256 hash;
  std::array<char, 1 << 16> block{};
  for (;;) {
    const auto n = ::read(in.get(), block.data(), static_cast<unsigned>(block.size()));
    if (n < 0) {
      if (errno == EINTR) {
        // An interrupted read took no bytes, so trying again skips nothing.
        continue;
      }
      return std::unexpected(files::failure("read", file, errno));
    }
    // Zero is the end of the file; an empty file gets here at once and yields the digest of no
    // input.
    if (n == 0) {
      break;
    }
    hash.update(std::span<const char>(block.data(), static_cast<size_t>(n)));
  }
  return hash.hexDigest();
}

}  // namespace tesselctl::updater
