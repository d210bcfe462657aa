// The updater reading the published checksum document, served over loopback
// in pieces of every size: remoteChecksum must give exactly the document's
// first word (everything before the first space, nothing trimmed), and may
// refuse only a first word longer than it keeps, however the pieces fall.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "loopback_http.hpp"
#include "updater/updater.hpp"

namespace {

// The longest first word remoteChecksum keeps; a longer one may be refused.
constexpr std::size_t kLongestWord = std::size_t{1} << 16;

tesselctl::fuzzing::LoopbackHttp* server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  server = new tesselctl::fuzzing::LoopbackHttp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The last bytes say whether the document is repeated past the longest
  // word kept (rarely, and cut in larger pieces: such a run costs a hundred
  // ordinary ones) and how it is cut; the rest is the document.
  const bool huge = input.ConsumeIntegral<std::uint16_t>() == 0xfffe;
  std::vector<std::size_t> chunks;
  for (std::size_t n = input.ConsumeIntegralInRange<std::size_t>(0, 3); n > 0; --n) {
    chunks.push_back(input.ConsumeIntegralInRange<std::size_t>(1, 300) * (huge ? 64 : 1));
  }
  std::string document = input.ConsumeRemainingBytesAsString();
  if (huge && !document.empty()) {
    const std::string piece = document;
    while (document.size() <= kLongestWord + 1) {
      document += piece;
    }
  }
  server->serve(document, chunks);

  const std::string firstWord = document.substr(0, document.find(' '));
  const auto word = tesselctl::updater::remoteChecksum(server->url("/tesselctl.checksum"));
  if (word ? *word != firstWord : (firstWord.size() <= kLongestWord || word.error().empty())) {
    __builtin_trap();
  }
  return 0;
}
