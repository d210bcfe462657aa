// SHA-256 digests, fed in pieces so that large files never sit in memory.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace tesselctl::updater {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds the next piece of the input.
  void update(std::span<const char> bytes);

  // The digest of everything added, as 64 lower-case hex digits. Call once.
  std::string hexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of a whole file, read in fixed-size blocks. The error reads like
// the operating system's ("open <path>: <reason>", "read <path>: <reason>").
std::expected<std::string, std::string> sha256File(const std::filesystem::path& file);

}  // namespace tesselctl::updater
