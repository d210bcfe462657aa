// The settings file read from hostile content. A file that does not read
// leaves the store empty and says why. A file that reads is written back as
// a file that reads to the same values and writes as the same text again;
// a value set is read back as set, the other entries staying as they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "util/settings_file.hpp"

using tesselctl::settings::SettingsFile;

namespace {

std::filesystem::path* file = nullptr;

// Which control characters a text from the input may keep.
enum class Controls {
  Keep,     // a value the program sets: the writer escapes them
  Replace,  // the file itself, where YAML allows none but tab and line feed
};

// `text` made a text yaml-cpp 0.7 keeps as it is: each byte that does not
// belong to a well-formed UTF-8 character becomes '?' (the writer would put
// U+FFFD in its place), each carriage return a line feed (the writer leaves
// a plain "?\r" as it is, which then reads as an empty key), and, with
// Controls::Replace, each other control character '?' (the reader takes a
// NUL for a backslash and writes the escaped character as one raw byte).
std::string yamlText(std::string text, Controls controls) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xc2 && lead <= 0xdf ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    if (length > 1) {
      // The second byte's range rules out overlong forms, surrogates and
      // values beyond U+10FFFF.
      const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
      bool valid = i + length <= text.size() && byte(i + 1) >= low && byte(i + 1) <= high;
      for (std::size_t k = 2; valid && k < length; ++k) {
        valid = byte(i + k) >= 0x80 && byte(i + k) <= 0xbf;
      }
      length = valid ? length : 0;
    }
    const bool control = (lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7f ||
                         (length == 2 && lead == 0xc2 && byte(i + 1) < 0xa0);
    if (length == 0 || lead == '\r' || (control && controls == Controls::Replace)) {
      text.replace(i, std::max<std::size_t>(length, 1), 1, lead == '\r' ? '\n' : '?');
      length = 1;
    }
    i += length;
  }
  return text;
}

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void readBack(SettingsFile& settings) {
  if (!settings.read()) {
    __builtin_trap();  // what was written does not read
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the system has it: every run writes the file several
  // times, each write flushed.
  char pattern[] = "/dev/shm/tesselctl-settings-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::memcpy(pattern, "/tmp/tesselctl-settings-fuzz-XXXXXX", sizeof "/tmp/tesselctl-settings-fuzz-XXXXXX");
    if (::mkdtemp(pattern) == nullptr) {
      std::abort();
    }
  }
  file = new std::filesystem::path(std::filesystem::path(pattern) / "settings.yml");
  std::atexit([] { std::filesystem::remove_all(file->parent_path()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string key =
      input.ConsumeBool() ? "last_update_check" : yamlText(input.ConsumeRandomLengthString(16), Controls::Keep);
  const std::string value = yamlText(input.ConsumeRandomLengthString(40), Controls::Keep);
  std::ofstream(*file, std::ios::binary | std::ios::trunc)
      << yamlText(input.ConsumeRemainingBytesAsString(), Controls::Replace);

  SettingsFile settings(*file);
  if (const auto read = settings.read(); !read) {
    if (read.error().empty() || !settings.get(key).empty() || !settings.get("last_update_check").empty()) {
      __builtin_trap();
    }
    return 0;
  }
  const std::string before = settings.get(key);
  const std::string other = settings.get("other");

  // Written back untouched.
  if (!settings.write()) {
    __builtin_trap();
  }
  const std::string written = contentOf(*file);
  {
    SettingsFile again(*file);
    readBack(again);
    if (again.get(key) != before || again.get("other") != other || !again.write() || contentOf(*file) != written) {
      __builtin_trap();
    }
  }

  // A value set.
  settings.set(key, value);
  if (!settings.write()) {
    __builtin_trap();
  }
  SettingsFile changed(*file);
  readBack(changed);
  if (changed.get(key) != value || (key != "other" && changed.get("other") != other)) {
    __builtin_trap();
  }
  return 0;
}
