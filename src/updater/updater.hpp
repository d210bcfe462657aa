// The self-updater: the daily check for a newer build, the download location
// from the update index, the digest comparison, and the replacement of the
// running executable. It knows nothing of the front end: the caller passes
// the program name and the settings store, and ends the process itself when
// an update completed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "tesselctl/config.hpp"
#include "util/settings_file.hpp"

namespace tesselctl::updater {

// How a run of Update ended when it did not fail.
enum class Outcome {
  Unchanged,  // up to date, or the user declined: the command goes on
  Updated,    // the new build is in place: the caller ends the process with status 0
};

// Whose releases a build takes, as built in (TESSELCTL_UPDATE_PUBLIC_KEYS,
// TESSELCTL_RELEASE_TIME). With no key every published build that matches
// its checksum is taken, as always; with keys only one that a statement
// signed by one of them names, released no earlier than this build
// (signed_release.hpp).
struct ReleaseTrust {
  std::vector<std::string> publicKeys;  // Ed25519, base64 of the 32 raw bytes
  std::string releasedAt;               // this build's release time, "2025-06-01T12:00:00Z"; "": none known,
                                        // and then no signed release is taken
};

// What the updater talks to. The program uses programEnvironment(); tests
// point it at their own server, a stand-in executable and string streams.
struct Environment {
  std::string indexUrl;                                          // the update index document
  std::string downloadBase;                                      // scheme and host, no trailing slash
  std::expected<std::filesystem::path, std::string> executable;  // or why it is unknown
  std::istream* in = nullptr;                                    // the answer to the prompt
  std::ostream* out = nullptr;                                   // every line the updater prints
  ReleaseTrust trust = {};                                       // none: releases are not signed
  // The most bytes the download may hold when no signed statement names its
  // size (with one, that size bounds it).
  std::uint64_t downloadCap = config::kDownloadCap;
};

// The program's own endpoints, its executable path as found at start, and
// the standard streams.
const Environment& programEnvironment();

// The daily check: re-reads `settings`; when "last_update_check" is less than
// 24 hours old does nothing; otherwise stores the current time there, writes
// the file back and runs Update. Every failure is returned, none printed.
std::expected<Outcome, std::string> Check(const std::string& name, settings::SettingsFile& settings,
                                          const Environment& env = programEnvironment());

// Asks the user and replaces the executable with the newest build. With
// release keys, a signed statement is checked before the build is fetched,
// and the download may not grow past the size it signs; without, not past
// env.downloadCap (the download stops at the length the server announced in
// any case). The download is
// verified (success status, with release keys the statement's digest and
// size, SHA-256 equal to the published digest) in a temporary file beside
// the executable, which becomes executable only then, before the executable
// is touched; so a failure leaves a working program at the executable path
// or at its "_old" path. What the update server sent (the location, parts of
// its answers) is printed with its control characters escaped.
std::expected<Outcome, std::string> Update(const std::string& name, const Environment& env = programEnvironment());

// The download location: the download base followed by the index document's
// template, its placeholders filled with the values of its variables.
std::expected<std::string, std::string> getURL(const std::string& name, const Environment& env = programEnvironment());

// Element i of the result is fn(list[i], name).
std::vector<std::string> Map(const std::vector<std::string>& list,
                             const std::function<std::string(const std::string&, const std::string&)>& fn,
                             const std::string& name);

// The value of one template variable: "OS" and "ARCH" give this build's words,
// "name" gives `name`, anything else "asdf".
std::string varToVal(const std::string& variable, const std::string& name);

// Whether the running executable's digest equals the one published at
// `url` + ".checksum".
std::expected<bool, std::string> isUpToDate(const std::string& url, const Environment& env = programEnvironment());

// SHA-256 of the running executable as 64 lower-case hex digits, read in
// pieces so memory stays flat whatever the file's size.
std::expected<std::string, std::string> localChecksum(const Environment& env = programEnvironment());

// The first word (up to the first space, nothing trimmed) of the checksum
// document at `url`; the response status is not looked at.
std::expected<std::string, std::string> remoteChecksum(const std::string& url);

}  // namespace tesselctl::updater
