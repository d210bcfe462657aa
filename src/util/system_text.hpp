// Text that crosses to and from the operating system. The program keeps its
// text in UTF-8; Windows names files and holds its environment in UTF-16,
// and the C++ library's own conversion between a path and a std::string
// there is not UTF-8 (it goes through the C locale and fails on most
// non-ASCII names). Every such crossing goes through here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesselctl::files {

// The path as UTF-8 text, as the program prints it and as libraries that
// take UTF-8 names (OpenSSL, libcurl) want it. On Linux the path's bytes.
std::string pathText(const std::filesystem::path& path);

// The path that UTF-8 `text` names; the inverse of pathText.
std::filesystem::path pathFromText(std::string_view text);

// The environment variable `name` (ASCII) as UTF-8 text; nothing when it is
// not set. Set but empty gives "".
std::optional<std::string> environmentText(const char* name);

// Takes the variable `name` (ASCII) out of this process's environment. Not
// while another thread may read the environment.
void removeEnvironmentVariable(const char* name);

// The length of the longest start of `text` that does not end inside a
// UTF-8 sequence that more bytes could still complete: what can be handed
// on when the rest of a text is yet to come. Bytes that can never become
// UTF-8 are left in the start, for the converter to replace.
std::size_t completeUtf8Length(std::string_view text);

}  // namespace tesselctl::files
