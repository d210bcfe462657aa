// The release statement published beside a build ("<build>.release"): what
// was released, signed as a whole by the release key (signed_release.hpp).
// One "key value" line for each of the six keys, every line ending in a line
// feed:
//
//   name tesselctl
//   os linux
//   arch amd64
//   sha256 <the build's SHA-256, 64 lower-case hex digits>
//   size <the build's length in bytes>
//   released 2025-06-01T12:00:00Z
//
// The reader is strict, since whatever it lets through is what a signature
// vouches for: anything it does not know is refused rather than skipped.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tesselctl::updater {

struct ReleaseStatement {
  std::string name;  // the program name the updater asks for
  std::string os;    // the words of build_words.hpp
  std::string arch;
  std::string sha256;      // 64 lower-case hex digits
  std::uint64_t size = 0;  // bounds the download before its digest can be known
  std::chrono::sys_seconds released;
  std::string releasedText;  // as written, for messages
};

// Reads a statement: exactly the six keys, each once, in any order; one
// space between key and value; no other line, no empty line, no carriage
// return; name, os and arch made of letters, digits, '.', '_' and '-' (not
// "." or ".."), sha256 as above, size in decimal digits without a leading
// zero (a build is never empty) within 64 bits, released as readReleaseTime
// takes it. The
// error names the first fault, with its line number when a line is at fault
// ("line 3: ..."), and never repeats the document's bytes.
std::expected<ReleaseStatement, std::string> readReleaseStatement(std::string_view document);

// A release time: a UTC time in the one RFC 3339 form the release scripts
// write, "YYYY-MM-DDTHH:MM:SSZ" (upper-case T and Z, no fraction, no offset),
// with a date that exists and a time of day before 24:00:00.
std::expected<std::chrono::sys_seconds, std::string> readReleaseTime(std::string_view text);

}  // namespace tesselctl::updater
