/*
 * Finds a Wine set-up in the environment, builds the argument lists and environments for running
 * Windows programs in it, and edits its registry. The Wine value filled from the environment is
 * passed to the functions that start something, so its checks come first. Certificate store
 * changes turn a PEM file into a registry key and value, then go through the same reg runner.
 * Failures come back as text in the expected's error rather than as exceptions of their own.
 */
#include "wine.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <pwd.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "process.hpp"

namespace tesselctl::testing {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one both give "", so callers test only for empty.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::expected<Wine, std::string> wineFromEnvironment() {
  Wine wine;
  wine.loader = variable("TESSELCTL_WINE");
  wine.exe = variable("TESSELCTL_WINE_EXE");
  wine.prefix = variable("WINEPREFIX");
  if (wine.loader.empty() || wine.exe.empty()) {
    return std::unexpected(
        "the Windows program is not named: set TESSELCTL_WINE (wine64) and TESSELCTL_WINE_EXE (the loopback "
        "build's tesselctl.exe), as scripts/windows/test.sh does");
  }
  // The cases clear the prefix user's settings: never those of a user's own prefix.
  if (wine.prefix.empty()) {
    return std::unexpected("WINEPREFIX is not set: the cases need a Wine prefix of their own");
  }
  for (const fs::path& file : {wine.loader, wine.exe}) {
    if (!fs::is_regular_file(file)) {
      return std::unexpected(file.string() + " does not exist");
    }
  }
  // Wine names the profile directory after the Unix account, not $USER.
  const passwd* account = ::getpwuid(::getuid());
  if (account == nullptr) {
    return std::unexpected("the Unix account of this process has no name");
  }
  wine.home = wine.prefix / "drive_c" / "users" / account->pw_name;
  if (!fs::is_directory(wine.home)) {
    return std::unexpected(wine.home.string() + " does not exist: the prefix was not made with wineboot");
  }
  // Resolved against the current directory now, because a run may be given a working directory of
  // its own, where a relative path would no longer lead to the program.
  wine.exe = fs::absolute(wine.exe);
  // The optional programs keep an empty path when not named; unlike the loader and the main
  // program, they are not checked for existence here.
  if (const std::string shipped = variable("TESSELCTL_WINE_SHIPPED_EXE"); !shipped.empty()) {
    wine.shipped = fs::absolute(shipped);
  }
  if (const std::string unitTests = variable("TESSELCTL_WINE_UNIT_EXE"); !unitTests.empty()) {
    wine.unitTests = fs::absolute(unitTests);
  }
  return wine;
}

// Each failure, from a file that cannot be opened to a missing signature, falls back to "amd64";
// only a machine word that was read and matches gives "386".
std::string programArchWord() {
  const std::string exe = variable("TESSELCTL_WINE_EXE");
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(exe.c_str(), "rb"), &std::fclose);
  if (!file) {
    return "amd64";
  }
  // The PE header's offset at 0x3c, then "PE\0\0" and the machine.
  unsigned char bytes[6] = {};
  // Reads `count` bytes from index `from`, starting at the highest: 4C 01 gives 0x01, then 0x01 <<
  // 8 | 0x4C = 0x14C.
  const auto little = [&bytes](int from, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[from + i];
    return value;
  };
  // The steps depend on their order: the first read fills four bytes with the header's offset, the
  // seek uses them, and the second read overwrites them with the signature (bytes 0 to 3) and the
  // machine (4 and 5). A short read stops the chain before its bytes are used.
  if (std::fseek(file.get(), 0x3c, SEEK_SET) != 0 || std::fread(bytes, 1, 4, file.get()) != 4 ||
      std::fseek(file.get(), static_cast<long>(little(0, 4)), SEEK_SET) != 0 ||
      std::fread(bytes, 1, 6, file.get()) != 6 || bytes[0] != 'P' || bytes[1] != 'E') {
    return "amd64";
  }
  constexpr std::uint32_t kI386 = 0x14c;
  return little(4, 2) == kI386 ? "386" : "amd64";
}

std::map<std::string, std::string> wineEnv(const Wine& wine, const fs::path& home, const fs::path& certFile) {
  auto env = isolatedEnv(home, certFile);
  // These assignments come after isolatedEnv, so they replace any entry of the same name it made.
  env["WINEPREFIX"] = wine.prefix.string();
  env["WINEDEBUG"] = "-all";
  // Keeps a prefix update from asking to install Mono or Gecko.
  env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  return env;
}

std::vector<std::string> wineArgv(const Wine& wine, const fs::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {wine.loader.string(), exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// `args` must not be empty: the error text takes its first element as the name of the operation.
std::expected<void, std::string> wineReg(const Wine& wine, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = wineArgv(wine, "reg", args);
  spec.env = wineEnv(wine, wine.home);
  const auto r = runProcess(spec);
  if (r.status != 0) {
    return std::unexpected("reg " + args.front() + " failed (" + std::to_string(r.status) + "): " + r.out + r.err);
  }
  return {};
}

namespace {

struct CertificateKey {
  std::string key;   // the registry key of the certificate in `store`
  std::string blob;  // the "Blob" value, in hexadecimal
};

// Adding and removing both derive the key here, so the same PEM file leads to the same registry
// key.
std::expected<CertificateKey, std::string> certificateKey(const std::string& store, const fs::path& certFile) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(certFile.c_str(), "r"), &std::fclose);
  if (!file) {
    return std::unexpected("cannot open " + certFile.string());
  }
  const std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                                           &X509_free);
  if (!certificate) {
    return std::unexpected("no certificate in " + certFile.string());
  }
  // A null pointer makes i2d_X509 allocate the buffer itself; it is copied into `bytes` and then
  // released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate.get(), &der);
  if (length <= 0) {
    return std::unexpected(std::string("cannot encode the certificate"));
  }
  const std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  unsigned char digest[SHA_DIGEST_LENGTH];
  // The digest is taken over the DER bytes, not the PEM text, so line breaks or text around the
  // certificate in the file do not change the key's name.
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  const auto hex = [](const std::string& raw) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : raw) {
      // The cast matters where char is signed: a byte such as 0xAB would otherwise be negative and
      // index outside the digits. It gives "AB".
      out += kDigits[static_cast<unsigned char>(c) >> 4];
      out += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
  };
  // One property record, CERT_CERT_PROP_ID (32): id, 1, length, then the
  // certificate; all numbers little-endian.
  std::string blob;
  // Each number takes four bytes, lowest first: 32 becomes 20 00 00 00, and a length of 768
  // becomes 00 03 00 00. The certificate therefore starts at byte 12.
  for (const std::uint32_t word : {32u, 1u, static_cast<std::uint32_t>(bytes.size())}) {
    for (int i = 0; i < 4; ++i) blob += static_cast<char>((word >> (8 * i)) & 0xFF);
  }
  blob += bytes;
  return CertificateKey{"HKCU\\Software\\Microsoft\\SystemCertificates\\" + store + "\\Certificates\\" +
                            hex(std::string(reinterpret_cast<const char*>(digest), sizeof digest)),
                        hex(blob)};
}

}  // namespace

std::expected<void, std::string> addToCertificateStore(const Wine& wine, const std::string& store,
                                                       const fs::path& certFile) {
  auto key = certificateKey(store, certFile);
  if (!key) {
    return std::unexpected(key.error());
  }
  // /f overwrites without asking, so adding a certificate again replaces its value instead of
  // waiting for an answer.
  return wineReg(wine, {"add", key->key, "/v", "Blob", "/t", "REG_BINARY", "/d", key->blob, "/f"});
}

std::expected<void, std::string> removeFromCertificateStore(const Wine& wine, const std::string& store,
                                                            const fs::path& certFile) {
  auto key = certificateKey(store, certFile);
  if (!key) {
    return std::unexpected(key.error());
  }
  // Deletes the certificate's whole key, not just its value; other certificates in the store have
  // keys of their own.
  return wineReg(wine, {"delete", key->key, "/f"});
}

// Expects an absolute path: /tmp/a/first.msi becomes Z:\tmp\a\first.msi, whereas a relative one
// would have no separator after the colon and so depend on the drive's current directory.
std::string windowsPath(const fs::path& unixPath) {
  std::string path = "Z:" + unixPath.string();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace tesselctl::testing
