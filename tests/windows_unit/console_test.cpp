// What a console shows of the program's coloured text, read back from a
// screen buffer of the console the tests run on. Skipped without a console
// (standard output a pipe or a file): tests/windows runs them on one.
#include <memory>
#include <ostream>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "commands/console_windows.hpp"
#include "util/system_text_windows.hpp"

namespace {

using tesselctl::commands::Colours;
using tesselctl::commands::makeConsoleWriter;

// A screen buffer of the console's own, closed with the test.
class ScreenBuffer {
 public:
  ScreenBuffer()
      : handle_(::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr)) {}
  ~ScreenBuffer() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  ScreenBuffer(const ScreenBuffer&) = delete;
  ScreenBuffer& operator=(const ScreenBuffer&) = delete;
  HANDLE get() const { return handle_; }

  // Virtual-terminal processing on or off; false when the console refuses.
  bool processEscapes(bool on) const {
    DWORD mode = 0;
    ::GetConsoleMode(handle_, &mode);
    mode = on ? mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING : mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING};
    return ::SetConsoleMode(handle_, mode) != 0;
  }
  // `text` written through the program's console writer from the top left.
  void write(const std::string& text, Colours colours) const {
    ::SetConsoleCursorPosition(handle_, COORD{0, 0});
    const auto writer = makeConsoleWriter(handle_, colours);
    std::ostream out(writer.get());
    out << text << std::flush;
  }
  // Row `row` as shown, without the blanks after it.
  std::string row(SHORT row) const {
    std::wstring text(80, L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(handle_, text.data(), static_cast<DWORD>(text.size()), COORD{0, row}, &read);
    text.resize(read);
    text.erase(text.find_last_not_of(L' ') + 1);
    return tesselctl::files::utf8FromUtf16(text);
  }
  WORD attribute(SHORT column, SHORT row) const {
    WORD attribute = 0;
    DWORD read = 0;
    ::ReadConsoleOutputAttribute(handle_, &attribute, 1, COORD{column, row}, &read);
    return attribute;
  }

 private:
  HANDLE handle_;
};

class ConsoleColours : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
      GTEST_SKIP() << "standard output is not a console";
    }
    ASSERT_NE(buffer_.get(), INVALID_HANDLE_VALUE);
  }
  ScreenBuffer buffer_;
  const std::string review_ = " keep\n\x1b[31m-gone\x1b[0m\n\x1b[32m+new \xc3\xa9\x1b[0m\n";
};

// A console that cannot process escapes shows the review's text alone.
TEST_F(ConsoleColours, LeftOutTheReviewIsPlainText) {
  ASSERT_TRUE(buffer_.processEscapes(false));
  buffer_.write(review_, Colours::LeftOut);
  EXPECT_EQ(buffer_.row(0), " keep");
  EXPECT_EQ(buffer_.row(1), "-gone");
  EXPECT_EQ(buffer_.row(2), "+new \xc3\xa9");
  // Written as they came, the sequences would show as characters.
  buffer_.write(review_, Colours::Shown);
  EXPECT_NE(buffer_.row(1), "-gone");
  EXPECT_NE(buffer_.row(1).find("[31m"), std::string::npos) << buffer_.row(1);
}

// With virtual-terminal processing the colours are shown and no sequence is.
// Wine's console takes the mode but shows the sequences as characters: only
// a real console can show this.
TEST_F(ConsoleColours, ShownTheReviewIsColoured) {
  ASSERT_TRUE(buffer_.processEscapes(true));
  buffer_.write("\x1b[0mprobe\n", Colours::Shown);
  if (buffer_.row(0) != "probe") {
    GTEST_SKIP() << "this console takes virtual-terminal processing but shows the sequences as text";
  }
  buffer_.write(review_, Colours::Shown);
  EXPECT_EQ(buffer_.row(1), "-gone");
  EXPECT_EQ(buffer_.row(2), "+new \xc3\xa9");
  constexpr WORD kColours = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
  EXPECT_EQ(buffer_.attribute(0, 1) & kColours, FOREGROUND_RED);
  EXPECT_EQ(buffer_.attribute(0, 2) & kColours, FOREGROUND_GREEN);
}

}  // namespace
