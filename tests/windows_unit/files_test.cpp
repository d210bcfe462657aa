// The Windows file functions: the atomic replace, which waits briefly for a
// file that another program holds open; the program's own readers, which
// never hold up a replace; and temporaries, which are hidden and can be
// removed while open.
#include <cerrno>
#include <chrono>
#include <thread>

#include <windows.h>

#include <gtest/gtest.h>

#include "temp_directory.hpp"
#include "util/files.hpp"
#include "util/system_text.hpp"
#include "util/temporary_files.hpp"

namespace {

using namespace tesselctl::files;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& file, const std::string& body) {
  const HANDLE h =
      ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(h, body.data(), static_cast<DWORD>(body.size()), &written, nullptr));
  ::CloseHandle(h);
}

// Another process that holds `file` open without delete sharing for `held`;
// returns once it has the file open.
class Holder {
 public:
  Holder(const fs::path& file, std::chrono::milliseconds held) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine =
        L"\"" + std::wstring(self) + L"\" --hold \"" + file.native() + L"\" " + std::to_wstring(held.count());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process_)) {
      return;
    }
    fs::path marker = file;
    marker += L".held";
    for (int i = 0; i < 1000 && !fs::exists(marker); ++i) {
      ::Sleep(10);
    }
    holding_ = fs::exists(marker);
  }
  ~Holder() {
    if (process_.hProcess != nullptr) {
      ::WaitForSingleObject(process_.hProcess, INFINITE);
      ::CloseHandle(process_.hThread);
      ::CloseHandle(process_.hProcess);
    }
  }
  bool holding() const { return holding_; }

 private:
  PROCESS_INFORMATION process_{};
  bool holding_ = false;
};

// A new file to put in the place of an old one.
class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    write(from, "new");
    write(to, "old");
  }
  TempDirectory dir;
  const fs::path from = dir.path() / L"new";
  const fs::path to = dir.path() / L"target";
};

TEST_F(FileReplace, ReplacesInOneStepAndKeepsNoTraceOfTheSource) {
  ASSERT_TRUE(replaceFile(from, to));
  EXPECT_EQ(readFile(to), "new");
  EXPECT_FALSE(fs::exists(from));
  // A missing source is the system's error, at once.
  const auto missing = replaceFile(from, to);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST_F(FileReplace, WaitsForAnotherProgramToLetGoOfTheTarget) {
  {
    Holder holder(to, 500ms);
    ASSERT_TRUE(holder.holding());
    const auto started = std::chrono::steady_clock::now();
    const auto replaced = replaceFile(from, to);
    EXPECT_TRUE(replaced) << errnoText(replaced.error());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  }
  EXPECT_EQ(readFile(to), "new");
}

TEST_F(FileReplace, GivesUpOnAFileHeldLongerWithTheOldBytesIntact) {
  Holder holder(to, 5000ms);
  ASSERT_TRUE(holder.holding());
  const auto started = std::chrono::steady_clock::now();
  const auto refused = replaceFile(from, to);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EACCES);
  EXPECT_EQ(errnoText(refused.error()), "permission denied");
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 4000ms);
  EXPECT_EQ(readFile(to), "old");
  EXPECT_EQ(readFile(from), "new");
}

// The program's own reader (settings, token cache) open on the target while
// another run replaces it: it shares deletion, so on NTFS of Windows 10 1607
// and later the replace goes through at once; elsewhere (older systems,
// Wine) it waits for the reader, which holds a file only while reading it.
TEST_F(FileReplace, OurOwnReadersNeverMakeItFail) {
  UniqueFd reader = openForReading(to);
  ASSERT_TRUE(reader.valid());
  std::thread done([&reader] {
    std::this_thread::sleep_for(300ms);
    reader.reset();
  });
  const auto replaced = replaceFile(from, to);
  done.join();
  EXPECT_TRUE(replaced) << errnoText(replaced.error());
  EXPECT_EQ(readFile(to), "new");
}

// The console handler waits for a deferred section a bounded time only: a
// section that never ends (a write to a pipe nobody reads) does not keep
// Ctrl-C from ending the run, and the temporaries still go.
TEST(TemporaryFiles, CtrlCDuringADeferredSectionThatNeverEndsStillEndsTheRun) {
  TempDirectory dir;
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring commandLine =
      L"\"" + std::wstring(self) + L"\" --interrupt-while-deferred \"" + dir.path().native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(
      ::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  const auto started = std::chrono::steady_clock::now();
  const DWORD waited = ::WaitForSingleObject(child.hProcess, 10000);
  const auto took = std::chrono::steady_clock::now() - started;
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(child.hProcess, 1);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the interrupted process did not end";
  EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_GE(took, 2s);  // it did wait for the section first
  EXPECT_LT(took, 5s);  // well before Windows ends a closed console's process
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TemporaryFiles, AreHiddenRemovableWhileOpenAndVisibleOnceInPlace) {
  TempDirectory dir;
  auto file = TemporaryFile::create(dir.path(), ".target.tmp-");
  ASSERT_TRUE(file);
  const fs::path path = file->path();
  EXPECT_NE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  ASSERT_TRUE(writeAll(file->fd(), std::string("content")));
  // Removable by another handle while this one is open, as the console
  // handler removes it; gone once the handle is closed (at the latest when
  // the process ends).
  EXPECT_TRUE(::DeleteFileW(path.c_str()));
  ASSERT_TRUE(file->close());
  EXPECT_FALSE(fs::exists(path));

  auto second = TemporaryFile::create(dir.path(), ".target.tmp-");
  ASSERT_TRUE(second);
  ASSERT_TRUE(writeAll(second->fd(), std::string("content")));
  ASSERT_TRUE(second->close());
  const fs::path target = dir.path() / L"target";
  ASSERT_TRUE(second->renameTo(target));
  EXPECT_EQ(::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(readFile(target), "content");
}

}  // namespace
