#include "auth/browser.hpp"
#include "auth/windows_command_line.hpp"

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "util/unique_fd.hpp"

using namespace tesselctl::auth;
using tesselctl::files::UniqueFd;
using tesselctl::testing::readText;
using tesselctl::testing::TempDir;
using tesselctl::testing::writeText;
namespace fs = std::filesystem;

namespace {

// Processes whose parent is this one, in any state (zombies included).
std::vector<std::string> childrenOfOurs() {
  std::vector<std::string> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string stat = readText(entry.path() / "stat");
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent && parent == ::getpid()) {
      children.push_back(pid + " " + state);
    }
  }
  return children;
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Each case runs in a directory of its own, with its own HOME, and gets
// BROWSER, PATH and the display variables back as they were.
class OpenURL : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"BROWSER", "PATH", "HOME", "DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    savedDir_ = fs::current_path();
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "bin");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    fs::current_path(savedDir_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  fs::path writeProgram(const std::string& name, const std::string& content, fs::perms mode) {
    const fs::path file = dir_ / "bin" / name;
    writeText(file, content);
    fs::permissions(file, mode);
    return file;
  }

  TempDir dir_;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  fs::path savedDir_;
};

TEST_F(OpenURL, RunsBrowserOnTheURLAsOneArgumentDetachedFromUs) {
  // The script reports through a FIFO: opening it for reading waits until
  // the script writes, and reading ends when the script has finished writing.
  const fs::path report = dir_ / "report";
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  writeProgram("fake-browser",
               "#!/bin/sh\n"
               "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
               "echo 'browser output that must not reach our output'\n"
               "echo 'browser errors that must not reach our errors' >&2\n"
               "open=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
               "{ echo \"$fds\"; echo \"$open\"; echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" +
                   report.string() + "'\n",
               fs::perms::owner_all);
  ::setenv("BROWSER", "fake-browser", 1);  // a name, looked up in PATH
  ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);

  const std::string url =
      "http://127.0.0.1:8000/login?redirect_uri=a&state=x y&q=\"quoted\"&s='single'&c=$(touch pwned)&d=`touch "
      "pwned`;|*";
  // A descriptor of ours that is not close-on-exec: the browser must not get
  // it. A high number, which the shell's own descriptors do not reach.
  const UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const UniqueFd ours(::fcntl(null.get(), F_DUPFD, 50));
  const std::size_t descriptorsBefore = openDescriptors();
  auto opened = openURL(url);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  EXPECT_EQ(childrenOfOurs(), std::vector<std::string>{});

  std::ifstream in(report);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 6u);
  const std::string openInBrowser = lines[3];
  std::istringstream open(openInBrowser);
  const std::vector<std::string> seenOpen{std::istream_iterator<std::string>(open), {}};
  lines.erase(lines.begin() + 3);
  EXPECT_EQ(lines, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null", "1", url}));
  EXPECT_EQ(std::count(seenOpen.begin(), seenOpen.end(), std::to_string(ours.get())), 0) << openInBrowser;
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_EQ(childrenOfOurs(), std::vector<std::string>{});
}

TEST_F(OpenURL, FailuresNameTheProgramAndTheFix) {
  const fs::path notExecutable = writeProgram("page.html", "<p>not a program</p>\n", fs::perms::owner_read);
  const fs::path noFormat = writeProgram("garbage",
                                         "\x7f"
                                         "ELF not really\n",
                                         fs::perms::owner_all);
  const fs::path missing = dir_ / "bin" / "missing";
  const std::string fix =
      "; set BROWSER to the command of your web browser, or log in without one here with --use-device-code";
  const std::string noDisplay =
      "could not start \"xdg-open\": there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)" + fix;
  // Which display variables are set: x11 (DISPLAY), wayland (WAYLAND_DISPLAY).
  enum class Display { None, X11, Wayland, Empty };
  const struct {
    std::optional<std::string> browser;
    Display display;
    std::string error;
  } cases[] = {
      {missing.string(), Display::None,
       "could not start \"" + missing.string() + "\" named by BROWSER: no such file or directory" + fix},
      {notExecutable.string(), Display::X11,
       "could not start \"" + notExecutable.string() + "\" named by BROWSER: permission denied" + fix},
      {noFormat.string(), Display::X11,
       "could not start \"" + noFormat.string() + "\" named by BROWSER: exec format error" + fix},
      {"no-such-browser", Display::X11,
       "could not start \"no-such-browser\" named by BROWSER: no such file or directory" + fix},
      {"page.html", Display::X11, "could not start \"page.html\" named by BROWSER: permission denied" + fix},
      {std::nullopt, Display::X11, "could not start \"xdg-open\": no such file or directory" + fix},
      {"", Display::Wayland, "could not start \"xdg-open\": no such file or directory" + fix},
      // Without BROWSER and without a display, xdg-open is not even tried.
      {std::nullopt, Display::None, noDisplay},
      {"", Display::Empty, noDisplay},
  };
  // xdg-open is not found either: PATH holds only our own folder.
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  const std::size_t descriptorsBefore = openDescriptors();
  for (const auto& c : cases) {
    if (c.browser) {
      ::setenv("BROWSER", c.browser->c_str(), 1);
    } else {
      ::unsetenv("BROWSER");
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    if (c.display == Display::X11) {
      ::setenv("DISPLAY", ":0", 1);
    } else if (c.display == Display::Wayland) {
      ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    } else if (c.display == Display::Empty) {
      ::setenv("DISPLAY", "", 1);
      ::setenv("WAYLAND_DISPLAY", "", 1);
    }
    auto opened = openURL("http://127.0.0.1:8000/login");
    ASSERT_FALSE(opened) << c.error;
    EXPECT_EQ(opened.error(), c.error);
  }
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  EXPECT_EQ(childrenOfOurs(), std::vector<std::string>{});
}

// The Windows browser start passes the URL through a command line that the
// started program splits again: every argument must come back whole.
TEST(WindowsCommandLine, QuotesWhereSplittingWouldChangeTheArgument) {
  const struct {
    std::string arg;
    std::string quoted;
  } cases[] = {
      {"http://h/a?b=c&d=e+f", "http://h/a?b=c&d=e+f"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\"b", "\"a\\\"b\""},
      // Backslashes stay single unless a double quote follows them.
      {"C:\\x\\y", "C:\\x\\y"},
      {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a b\\", "\"a b\\\\\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
  }
  EXPECT_EQ(windowsCommandLine({"rundll32", "url.dll,FileProtocolHandler", "http://h/a b"}),
            "rundll32 url.dll,FileProtocolHandler \"http://h/a b\"");
}

}  // namespace
