// The unit tests of the Windows code. Started as
//   windows_unit_tests --hold FILE MILLISECONDS
// the program is instead the other process of the file tests: it opens FILE
// as an editor or a virus scanner would (no delete sharing), makes FILE.held
// to say so, keeps it open for the time given and ends.
#include <cstdlib>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

namespace {

int hold(const wchar_t* file, const wchar_t* milliseconds) {
  const HANDLE handle =
      ::CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return 2;
  }
  const std::wstring marker = std::wstring(file) + L".held";
  const HANDLE held = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (held != INVALID_HANDLE_VALUE) {
    ::CloseHandle(held);
  }
  ::Sleep(static_cast<DWORD>(std::wcstoul(milliseconds, nullptr, 10)));
  ::CloseHandle(handle);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[1]) == L"--hold") {
    return hold(argv[2], argv[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
