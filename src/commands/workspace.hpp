// The workspace: where a tessel's .proto file lives under
// <basePath>/tessel, how it is read, and the reviewed write that shows the
// user a diff and asks before a local file is replaced.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ombra/kiv/tessel/tessel.pb.h"

namespace tesselctl::commands {

// Whose path rules apply. The program follows its own system's
// (kNativePathRules); both are available everywhere so that each can be
// tested on any system.
//   posix:   "/" separates; a path starting with "/" is absolute.
//   windows: "\" and "/" both separate and "\" is written; a path starting
//            with a separator, "X:" (a drive, with or without a separator
//            after it) or two separators ("\\server\share") has a root.
enum class PathRules { posix, windows };
#if defined(_WIN32)
inline constexpr PathRules kNativePathRules = PathRules::windows;
#else
inline constexpr PathRules kNativePathRules = PathRules::posix;
#endif

// The path lexically normalised: empty and "." elements dropped, ".."
// resolved against the element before it (kept at the start of a relative
// path, dropped at the root), no trailing separator; "." when nothing is
// left. Elements are joined with the rules' separator; a root is kept as it
// is written, its separators turned into the rules' own.
std::string cleanPath(std::string_view path, PathRules rules = kNativePathRules);

// The non-empty parts joined with the separator and normalised by
// cleanPath; "" when every part is empty. An absolute part does not restart
// the path.
std::string joinPath(std::initializer_list<std::string_view> parts, PathRules rules = kNativePathRules);

// The tessel's directory relative to <basePath>/tessel: the name's
// dot-separated parts as path elements ("a.b.c" gives "a/b/c", on Windows
// "a\b\c").
std::string pathOfTessel(std::string_view name);

// Finds and reads the tessel's local file: the first entry of its directory,
// in byte-wise name order, whose name ends in ".proto". The error is the
// operating system's when the directory cannot be listed or the file read,
// else "no protofile found for tessel at <dir>".
std::expected<ombra::kiv::tessel::ProtoFile, std::string> protofileOfTessel(std::string_view name);

// Writes `proto` as <basePath>/tessel/<path>/<proto.name> without review,
// creating the directories, and prints "> " and the file's path (control
// characters as escapes, see console::terminalText); a file
// that already holds exactly the body is not rewritten. A write
// that fails, a file name that is not a plain name, or a path leading out of
// the tessel directory ends the run through check().
void writeProto(std::string_view path, const ombra::kiv::tessel::ProtoFile& proto);

// The reviewed write of a tessel's own file. With --show only prints the
// body: as it is, or with its control characters as escapes when standard
// output is a terminal. Otherwise the file name is checked
// (checkRegistryFileName) and, unless --overwrite, compared with the local file: nothing
// happens when they are equal, and a differing file is replaced only after
// the user has seen the diff and agreed. Gives true when the file was written.
bool writeTessel(std::string_view name, const ombra::kiv::tessel::ProtoFile& proto);

// Asks `message` + " [y/n]" on standard output and reads one answer line
// from standard input: true for "y" or "yes" in any case; anything else,
// including the end of input, prints "abort" and gives false.
bool userDoesConfirm(std::string_view message);

// Refuses a file name from the registry that is not a plain file name: empty,
// "." or "..", or holding "/", "\" or a control character
// (console::holdsControlCharacter: NUL, escape, carriage return, C1 and
// format controls, ...; the message shows them escaped). Under the Windows rules also one
// holding ":" (a drive or an alternate data stream), ending in "." or a
// blank (Windows drops those, so another file would be written), or naming
// a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension, in any case), which would not be written as a file at all.
std::expected<void, std::string> checkRegistryFileName(std::string_view name, PathRules rules = kNativePathRules);

// Refuses a dependency path from the registry that is absolute, leads out
// of the tessel directory once normalised, or holds a control character (as
// checkRegistryFileName). Under the Windows rules "\"
// separates too, and a path is also refused that starts with a separator
// (a root, "\\server\share"), holds ":" (a drive such as "C:", with or
// without a separator after it, or a data stream), or has an element that
// ends in "." or a blank or names a device (see checkRegistryFileName).
std::expected<void, std::string> checkRegistryDependencyPath(std::string_view path, PathRules rules = kNativePathRules);

}  // namespace tesselctl::commands
