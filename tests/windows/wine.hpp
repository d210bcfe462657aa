// Running the Windows program under Wine from a Linux test. The
// environment names what to run (scripts/windows/test.sh sets it):
//
//   TESSELCTL_WINE      the Wine loader: /usr/lib/wine/wine64 for the x86-64
//                       program, /usr/lib/wine/wine for the 32-bit x86 one
//   TESSELCTL_WINE_EXE  the Windows program with loopback endpoints,
//                       e.g. build-win-x86_64/loopback/tesselctl.exe
//   TESSELCTL_WINE_SHIPPED_EXE  (optional) the program as it ships, with the
//                       default endpoints, e.g. build-win-x86_64/tesselctl.exe
//   TESSELCTL_WINE_UNIT_EXE  (optional) the Windows unit tests, which can also
//                       play the desktop's shell (tests/windows_unit/main.cpp)
//   WINEPREFIX          a Wine prefix of the run's own
//
// Wine does not hand HOME to the program and always sets USERPROFILE to
// C:\users\<user> inside the prefix, so every program run of one prefix shares
// that home; tests clear its .config themselves.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tesselctl::testing {

struct Wine {
  std::filesystem::path loader;     // wine64 or wine
  std::filesystem::path exe;        // the Windows program
  std::filesystem::path shipped;    // the program as it ships; empty when not named
  std::filesystem::path unitTests;  // the Windows unit tests; empty when not named
  std::filesystem::path prefix;     // WINEPREFIX
  std::filesystem::path home;       // the Windows user's profile directory, inside the prefix
};

// The Wine set-up the environment names, or the reason there is none (a
// test skips with it).
std::expected<Wine, std::string> wineFromEnvironment();

// The processor word that the program named by TESSELCTL_WINE_EXE puts into
// its download location, read from its PE header: "amd64" or "386"
// ("amd64" when the environment names no program).
std::string programArchWord();

// The environment of a program run under `wine`: isolatedEnv(home, certFile)
// plus the prefix, and Wine's own diagnostics off so that standard error holds
// only what the program wrote.
std::map<std::string, std::string> wineEnv(const Wine& wine, const std::filesystem::path& home,
                                           const std::filesystem::path& certFile = {});

// The argument list that runs `exe` under `wine` with `args`.
std::vector<std::string> wineArgv(const Wine& wine, const std::filesystem::path& exe,
                                  const std::vector<std::string>& args);

// Runs `args` of Wine's reg.exe in the prefix (for example "add" with a key,
// /v, /t, /d and /f); the error holds what reg printed.
std::expected<void, std::string> wineReg(const Wine& wine, const std::vector<std::string>& args);

// Windows' certificate stores of the prefix's user, where Wine's crypt32
// reads them: under the registry key
//   HKCU\Software\Microsoft\SystemCertificates\<store>\Certificates
// a key named by the certificate's SHA-1, value "Blob" (the certificate in
// Windows' serialized form). `store` is "Root" or "Disallowed"; `certFile`
// a PEM file.
std::expected<void, std::string> addToCertificateStore(const Wine& wine, const std::string& store,
                                                       const std::filesystem::path& certFile);
std::expected<void, std::string> removeFromCertificateStore(const Wine& wine, const std::string& store,
                                                            const std::filesystem::path& certFile);

// The name a Windows program under Wine sees for an absolute Unix path: on
// drive Z:, which a fresh prefix maps to "/", with "\" separators.
std::string windowsPath(const std::filesystem::path& unixPath);

}  // namespace tesselctl::testing
