// A certificate authority made at run time, with a server certificate for
// the loopback names. Tests hand the CA file to the program through
// SSL_CERT_FILE; nothing touches the system's trust store.
#pragma once

#include <filesystem>
#include <string>

namespace tesselctl::testing {

struct TestCa {
  std::filesystem::path caFile;    // PEM of the CA certificate
  std::filesystem::path certFile;  // PEM of the server certificate
  std::filesystem::path keyFile;   // PEM of the server's private key
  std::string caPem, certPem, keyPem;
};

// Makes a fresh CA (EC P-256) in `dir` and a server certificate for
// localhost, 127.0.0.1, ::1 and 0.0.0.0 (this machine, but no loopback
// address to a client choosing its proxy) signed by it.
TestCa makeTestCa(const std::filesystem::path& dir);

// A code-signing certificate (extended key usage codeSigning) of a fresh CA,
// as a release signs Windows programs and installers with: the PEM pair, and
// the same as a PKCS#12 file encrypted with `password`.
struct TestCodeSigner {
  std::filesystem::path caFile;        // PEM of the CA certificate
  std::filesystem::path certFile;      // PEM of the code-signing certificate
  std::filesystem::path keyFile;       // PEM of its private key, unencrypted
  std::filesystem::path pkcs12File;    // certificate and key, PKCS#12, encrypted with `password`
  std::filesystem::path passwordFile;  // `password` and a line end
  std::string password;
  std::string subject;  // the certificate's common name
};

// Makes one in `dir`, under the file names ca.pem, signer.pem, signer.key,
// signer.p12 and signer.pass.
TestCodeSigner makeTestCodeSigner(const std::filesystem::path& dir);

}  // namespace tesselctl::testing
