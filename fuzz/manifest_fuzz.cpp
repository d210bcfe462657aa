// The manifest reader (kiv.yml). The first byte picks the part:
//   0  any text: parseKIVYml gives a manifest or an error with text, and
//      never throws or crashes;
//   1  a manifest written here from the input, in block or flow style, the
//      names plain, single- or double-quoted (escapes included), entries
//      null or with other keys, other sections around: parseKIVYml gives
//      exactly the names written, in order, an absent or null name as "".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "commands/manifest.hpp"
#include "dispatch.hpp"

namespace cmd = tesselctl::commands;

namespace {

// A name from the input: printable ASCII, now and then "é". Appends the
// YAML form in a style picked by the input and gives the name that form
// stands for.
std::string writeName(FuzzedDataProvider& input, std::string& yaml) {
  std::string name;
  const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 12);
  for (std::size_t i = 0; i < length && input.remaining_bytes() > 0; ++i) {
    const std::uint8_t pick = input.ConsumeIntegral<std::uint8_t>();
    name += pick < 8 ? "\xc3\xa9" : std::string(1, static_cast<char>(0x20 + pick % 0x5f));
  }
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      // Plain only where no YAML reading applies: letters, digits and dots
      // after a letter other than those of null, true and the like.
      bool plain = !name.empty() && name[0] >= 'a' && name[0] <= 'm' && name[0] != 'n';
      for (const char c : name) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.');
      }
      if (plain) {
        yaml += name;
        break;
      }
      [[fallthrough]];
    }
    case 1:
      yaml += '\'';
      for (const char c : name) {
        yaml += c == '\'' ? std::string("''") : std::string(1, c);
      }
      yaml += '\'';
      break;
    default:
      yaml += '"';
      for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '"' || c == '\\') {
          yaml += '\\';
          yaml += c;
        } else if (c == '\xc3' && input.ConsumeBool()) {
          yaml += "\\u00e9";
          ++i;
        } else if (c != '\xc3' && c != '\xa9' && input.ConsumeBool()) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
          yaml += escaped;
        } else {
          yaml += c;
        }
      }
      yaml += '"';
      break;
  }
  return name;
}

// One tessel list under `key`; gives the names it should read as.
std::vector<std::string> writeList(FuzzedDataProvider& input, std::string& yaml, const char* key) {
  std::vector<std::string> names;
  const int style = input.ConsumeIntegralInRange(0, 3);
  yaml += std::string("  ") + key + ":";
  if (style == 0) {
    yaml += input.ConsumeBool() ? " ~\n" : "\n";
    return names;
  }
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  if (style == 1) {
    yaml += " [";
    for (std::size_t i = 0; i < count; ++i) {
      yaml += i > 0 ? ", " : "";
      if (input.ConsumeIntegralInRange(0, 5) == 0) {
        yaml += "~";
        names.emplace_back();
        continue;
      }
      yaml += "{name: ";
      names.push_back(writeName(input, yaml));
      yaml += input.ConsumeBool() ? ", version: [1, 2]}" : "}";
    }
    yaml += "]\n";
    return names;
  }
  yaml += count == 0 ? " []\n" : "\n";
  const std::string indent = style == 2 ? "    " : "  ";  // a list may stand level with its key
  for (std::size_t i = 0; i < count; ++i) {
    switch (input.ConsumeIntegralInRange(0, 5)) {
      case 0:
        yaml += indent + "-\n";
        names.emplace_back();
        break;
      case 1:
        yaml += indent + "- description: no name here\n";
        names.emplace_back();
        break;
      case 2:
        yaml += indent + "- other: 1\n" + indent + "  name: ";
        names.push_back(writeName(input, yaml));
        yaml += "\n";
        break;
      default:
        yaml += indent + "- name: ";
        names.push_back(writeName(input, yaml));
        yaml += input.ConsumeBool() ? "  # a comment\n" : "\n";
        break;
    }
  }
  return names;
}

// Any text at all: the reader gives a manifest or a worded error.
void anyManifest(FuzzedDataProvider& input) {
  const auto manifest = cmd::parseKIVYml(input.ConsumeRemainingBytesAsString());
  if (!manifest && manifest.error().empty()) {
    __builtin_trap();
  }
}

void manifestFromInput(FuzzedDataProvider& input) {
  std::string yaml = input.ConsumeBool() ? "---\nproject: x\n" : "";
  std::vector<std::string> provides;
  std::vector<std::string> consumes;
  yaml += "tessel:\n";
  const int order = input.ConsumeIntegralInRange(0, 3);
  if (order & 1) {
    consumes = writeList(input, yaml, "consumes");
  }
  if (order & 2) {
    yaml += "  other:\n    - name: not a tessel list\n";
  }
  provides = writeList(input, yaml, "provides");
  if (!(order & 1)) {
    consumes = writeList(input, yaml, "consumes");
  }
  yaml += input.ConsumeBool() ? "name: after\n" : "";

  const auto manifest = cmd::parseKIVYml(yaml);
  if (!manifest || manifest->Tessel.Provides.size() != provides.size() ||
      manifest->Tessel.Consumes.size() != consumes.size()) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < provides.size(); ++i) {
    if (manifest->Tessel.Provides[i].Name != provides[i]) {
      __builtin_trap();
    }
  }
  for (std::size_t i = 0; i < consumes.size(); ++i) {
    if (manifest->Tessel.Consumes[i].Name != consumes[i]) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tesselctl::fuzzing::runPart(data, size, {anyManifest, manifestFromInput});
}
