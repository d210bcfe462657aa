// The one crossing between the program's UTF-8 and Windows' UTF-16.
#include <windows.h>

#include <gtest/gtest.h>

#include "temp_directory.hpp"
#include "util/files.hpp"
#include "util/files_windows.hpp"
#include "util/system_text_windows.hpp"

namespace {

using namespace tesselctl::files;
namespace fs = std::filesystem;

TEST(SystemText, Utf8AndUtf16RoundTripAndInvalidTextBecomesReplacement) {
  const struct {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"J\xc3\xb6rg \xe6\x97\xa5\xe6\x9c\xac", L"J\u00f6rg \u65e5\u672c"},
      {"\xf0\x9f\x98\x80", L"\U0001F600"},  // a pair of surrogates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.utf8;
  }
  // Neither side fails on what is not text: it becomes U+FFFD.
  EXPECT_EQ(utf16FromUtf8("a\xff"
                          "b"),
            L"a\ufffdb");
  EXPECT_EQ(utf8FromUtf16(std::wstring(L"a") + wchar_t(0xD800) + L"b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(utf8FromUtf16(std::wstring(L"a") + wchar_t(0xDC00)), "a\xef\xbf\xbd");
}

TEST(SystemText, NonAsciiPathsAndEnvironmentCrossUnchanged) {
  TempDirectory dir;
  const std::string name = "J\xc3\xb6rg \xe6\x97\xa5\xe6\x9c\xac.txt";
  const fs::path file = dir.path() / pathFromText(name);
  EXPECT_EQ(file.filename().native(), L"J\u00f6rg \u65e5\u672c.txt");
  EXPECT_TRUE(pathText(file).ends_with("\\" + name)) << pathText(file);

  const std::string body = "bytes\n";
  UniqueFd out = createNewFile(file);
  ASSERT_TRUE(out.valid());
  ASSERT_TRUE(writeAll(out.get(), body));
  out.reset();
  EXPECT_EQ(readFile(file), body);

  ASSERT_TRUE(::SetEnvironmentVariableW(L"TESSELCTL_TEST_TEXT", L"\u00f6\u65e5"));
  EXPECT_EQ(environmentText("TESSELCTL_TEST_TEXT"), "\xc3\xb6\xe6\x97\xa5");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TESSELCTL_TEST_TEXT", L""));
  EXPECT_EQ(environmentText("TESSELCTL_TEST_TEXT"), "");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TESSELCTL_TEST_TEXT", nullptr));
  EXPECT_EQ(environmentText("TESSELCTL_TEST_TEXT"), std::nullopt);
}

// The system's texts join the program's own wording; a code the system has no
// text for gives none, for the caller to name the code itself.
TEST(SystemText, SystemErrorTextsAreWordedAsThePrograms) {
  for (const DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_FILE_NOT_FOUND}}) {
    const std::string text = systemErrorText(error);
    ASSERT_FALSE(text.empty()) << error;
    EXPECT_FALSE(text[0] >= 'A' && text[0] <= 'Z') << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_FALSE(text.ends_with('.') || text.ends_with(' ')) << text;
  }
  EXPECT_EQ(systemErrorText(0x20001234), "");  // an application's code: no system text
}

}  // namespace
