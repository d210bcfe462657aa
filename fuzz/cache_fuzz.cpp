// The token cache reading hostile cache files: readCache must give an entry
// or none without failing, and whatever a file decodes to must write and
// read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "auth/cache.hpp"

using namespace tesselctl::auth;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the system has it: every run writes and reads a file.
  char pattern[] = "/dev/shm/tesselctl-cache-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::memcpy(pattern, "/tmp/tesselctl-cache-fuzz-XXXXXX", sizeof "/tmp/tesselctl-cache-fuzz-XXXXXX");
    if (::mkdtemp(pattern) == nullptr) {
      std::abort();
    }
  }
  ::setenv("HOME", pattern, 1);
  static const std::string home = pattern;
  std::atexit([] { std::filesystem::remove_all(home); });
  // One real write makes the directory; the runs then write the file plainly,
  // since the atomic writer's fsync would slow them down a hundredfold.
  if (!writeCacheFile("-1", "")) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const Response decoded = Response::fromJson(body);
  const std::string once = decoded.toJson();
  if (Response::fromJson(once).toJson() != once) {
    __builtin_trap();  // what was written does not read back
  }
  std::ofstream(*absFilePath("-1"), std::ios::binary | std::ios::trunc) << body;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  const CacheLookup found = readCache("-1", now);
  if (found.usable && !found.response) {
    __builtin_trap();
  }
  return 0;
}
