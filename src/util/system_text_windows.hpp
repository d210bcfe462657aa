// Text crossing to and from Windows (system_text_windows.cpp): UTF-16 and
// the system's error texts.
#pragma once

#include <string>
#include <string_view>

#include "system_text.hpp"

namespace tesselctl::files {

// UTF-8 to UTF-16 and back. A byte sequence that is not UTF-8 (or a lone
// surrogate) becomes U+FFFD instead of failing: the text is only ever a name.
std::wstring utf16FromUtf8(std::string_view text);
std::string utf8FromUtf16(std::wstring_view text);

// The system's text for a Windows error code (GetLastError, or a Winsock
// error) worded as the program words errors: UTF-8, the first letter in lower
// case, without the closing period and line break. Empty when the system has
// no text for the code.
std::string systemErrorText(unsigned long error);

}  // namespace tesselctl::files
