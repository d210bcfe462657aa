// The download location: the update index document served over loopback and
// read by getURL, and the template filling on its own. The first byte picks
// the part:
//   0  any document: getURL gives a location under the download base or an
//      error, never a crash;
//   1  a document written here from the input (members in any case, repeated
//      members, nulls, escapes and non-ASCII text in every spelling JSON
//      allows, members that do not matter): getURL gives exactly what the
//      members say, read in text order, a later member winning;
//   2  fillTemplate with values no template holds: a filled template, each
//      percent sign doubled and each value put back as %s, is the template
//      again (with %s for %v).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "dispatch.hpp"
#include "loopback_http.hpp"
#include "updater/download_template.hpp"
#include "updater/updater.hpp"

namespace {

using tesselctl::updater::Environment;

tesselctl::fuzzing::LoopbackHttp* server = nullptr;
constexpr char kDownloadBase[] = "https://downloads.invalid";

Environment environment() {
  Environment env;
  env.indexUrl = server->url("/url-schema.json");
  env.downloadBase = kDownloadBase;
  env.executable = std::unexpected(std::string("not needed"));
  return env;
}

std::vector<std::size_t> chunkPlan(FuzzedDataProvider& input) {
  std::vector<std::size_t> chunks;
  for (std::size_t n = input.ConsumeIntegralInRange<std::size_t>(0, 2); n > 0; --n) {
    chunks.push_back(input.ConsumeIntegralInRange<std::size_t>(1, 64));
  }
  return chunks;
}

// Writes JSON texts in every spelling that reads back to the same text, and
// keeps the text they stand for.
class TextWriter {
 public:
  explicit TextWriter(FuzzedDataProvider& input) : input_(input) {}

  // A text of up to `limit` characters: printable ASCII (the percent sign
  // and placeholder letters often), and now and then a character beyond
  // ASCII. Appends its JSON form to `json` and gives the text.
  std::string write(std::string& json, std::size_t limit) {
    std::string text;
    json += '"';
    const std::size_t length = input_.ConsumeIntegralInRange<std::size_t>(0, limit);
    for (std::size_t i = 0; i < length && input_.remaining_bytes() > 0; ++i) {
      const std::uint8_t pick = input_.ConsumeIntegral<std::uint8_t>();
      if (pick < 16) {
        writeWide(json, text, pick);
        continue;
      }
      const char c = pick < 48 ? "%%%%svsv"[pick % 8] : static_cast<char>(0x20 + pick % 0x5f);
      text += c;
      if (c == '"' || c == '\\') {
        json += '\\';
        json += c;
      } else if (input_.ConsumeBool()) {
        escape(json, static_cast<unsigned char>(c));
      } else {
        json += c;
      }
    }
    // Escapes JSON has a short form for; each reads as its control character.
    if (input_.ConsumeBool()) {
      json += "\\n\\t\\/";
      text += "\n\t/";
    }
    json += '"';
    return text;
  }

 private:
  static void escape(std::string& json, unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    json += buffer;
  }

  // é, €, a character beyond the first plane and a control character, as
  // UTF-8 or as escapes (a surrogate pair for the one beyond the plane).
  void writeWide(std::string& json, std::string& text, std::uint8_t pick) {
    const bool escaped = pick & 1;
    switch (pick / 2 % 4) {
      case 0:
        text += "\xc3\xa9";
        escaped ? escape(json, 0xe9) : void(json += "\xc3\xa9");
        break;
      case 1:
        text += "\xe2\x82\xac";
        escaped ? escape(json, 0x20ac) : void(json += "\xe2\x82\xac");
        break;
      case 2:
        text += "\xf0\x9f\x98\x80";
        if (escaped) {
          escape(json, 0xd83d);
          escape(json, 0xde00);
        } else {
          json += "\xf0\x9f\x98\x80";
        }
        break;
      default:
        text += '\x01';
        escape(json, 0x01);
        break;
    }
  }

  FuzzedDataProvider& input_;
};

// "url" or "vars" with each letter in either case.
std::string spelling(FuzzedDataProvider& input, std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (input.ConsumeBool()) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

void whitespace(FuzzedDataProvider& input, std::string& json) {
  constexpr const char* kSpaces[] = {"", "", " ", "\n\t ", "\r\n"};
  json += kSpaces[input.ConsumeIntegralInRange<std::size_t>(0, 4)];
}

void documentFromInput(FuzzedDataProvider& input) {
  TextWriter texts(input);
  std::string json = "{";
  std::string url;
  std::vector<std::string> vars;
  std::vector<std::string> names;  // the member names written, in text order
  const std::size_t members = input.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t m = 0; m < members; ++m) {
    const int kind = input.ConsumeIntegralInRange(0, 2);
    std::string name;
    if (kind == 0) {
      name = spelling(input, "url");
    } else if (kind == 1) {
      name = spelling(input, "vars");
    } else {
      constexpr const char* kNearMisses[] = {"urls", "var", "ur", "url_", "name", "os"};
      name = kNearMisses[input.ConsumeIntegralInRange<std::size_t>(0, 5)];
    }
    // The JSON reader keeps a name written twice at the place of its first
    // writing (json::parseMembersInOrder), so a differently spelled member
    // between the two would win over the later one; that case is left out.
    bool comesBack = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
          comesBack = comesBack || (names[j] != name && lower(names[j]) == lower(name));
        }
      }
    }
    if (comesBack) {
      continue;
    }
    json += names.empty() ? "" : ",";
    names.push_back(name);
    whitespace(input, json);
    json += '"' + name + '"';
    whitespace(input, json);
    json += ':';
    whitespace(input, json);
    if (kind == 0) {
      if (input.ConsumeIntegralInRange(0, 5) == 0) {
        json += "null";
        url.clear();
      } else {
        url = texts.write(json, 24);
      }
    } else if (kind == 1) {
      vars.clear();
      if (input.ConsumeIntegralInRange(0, 5) == 0) {
        json += "null";
      } else {
        json += '[';
        const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 5);
        for (std::size_t i = 0; i < count; ++i) {
          json += i > 0 ? "," : "";
          whitespace(input, json);
          switch (input.ConsumeIntegralInRange(0, 5)) {
            case 0:
              json += "null";
              vars.emplace_back();
              break;
            case 1:
              json += "\"OS\"";
              vars.emplace_back("OS");
              break;
            case 2:
              json += "\"ARCH\"";
              vars.emplace_back("ARCH");
              break;
            case 3:
              json += "\"name\"";
              vars.emplace_back("name");
              break;
            default:
              vars.push_back(texts.write(json, 6));
          }
        }
        json += ']';
      }
    } else {
      constexpr const char* kOthers[] = {"1e300", "true", R"({"url": 7, "vars": {}})", "[null, [\"%s\"]]", "-0"};
      json += kOthers[input.ConsumeIntegralInRange<std::size_t>(0, 4)];
    }
    whitespace(input, json);
  }
  json += '}';
  server->serve(json, chunkPlan(input));

  const std::string program = input.ConsumeRandomLengthString(12);
  std::vector<std::string> values;
  for (const std::string& var : vars) {
    values.push_back(tesselctl::updater::varToVal(var, program));
  }
  const auto expected = tesselctl::updater::fillTemplate(kDownloadBase + url, values);
  const auto location = tesselctl::updater::getURL(program, environment());
  if (location.has_value() != expected.has_value() ||
      (location ? *location != *expected : location.error() != expected.error())) {
    __builtin_trap();
  }
}

void anyDocument(FuzzedDataProvider& input) {
  const auto chunks = chunkPlan(input);
  server->serve(input.ConsumeRemainingBytesAsString(), chunks);
  const auto location = tesselctl::updater::getURL("tesselctl", environment());
  if (location ? !location->starts_with(kDownloadBase) : location.error().empty()) {
    __builtin_trap();
  }
}

void templateAlone(FuzzedDataProvider& input) {
  std::vector<std::string> values(input.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = std::string("\x01") + static_cast<char>('A' + i) + "\x02";
  }
  std::string pattern = input.ConsumeRemainingBytesAsString();
  std::erase(pattern, '\x01');
  const auto filled = tesselctl::updater::fillTemplate(pattern, values);
  if (!filled) {
    if (filled.error().empty()) {
      __builtin_trap();
    }
    return;
  }
  std::string again;
  std::size_t next = 0;
  for (std::size_t i = 0; i < filled->size(); ++i) {
    const char c = (*filled)[i];
    if (c == '%') {
      again += "%%";
    } else if (c == '\x01') {
      if (next == values.size() || filled->compare(i, 3, values[next]) != 0) {
        __builtin_trap();  // values out of order, or one broken up
      }
      again += "%s";
      ++next;
      i += 2;
    } else {
      again += c;
    }
  }
  if (next != values.size() || again.size() != pattern.size()) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (again[i] != pattern[i] && !(i > 0 && again[i - 1] == '%' && again[i] == 's' && pattern[i] == 'v')) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  server = new tesselctl::fuzzing::LoopbackHttp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tesselctl::fuzzing::runPart(data, size, {anyDocument, documentFromInput, templateAlone});
}
