// Where the certificate authorities that TLS peers are verified against come
// from. Both the registry channel and the HTTP client use this one answer, so
// a test that trusts its own CA through SSL_CERT_FILE reaches every client.
#pragma once

#include <expected>
#include <string>

namespace tesselctl::tls {

// The PEM bundle file: SSL_CERT_FILE when set and not empty, else OpenSSL's
// default certificate file (the system's trusted roots).
std::string trustedRootsFile();

// The content of trustedRootsFile(); the error names the file and the reason.
std::expected<std::string, std::string> trustedRootsPem();

}  // namespace tesselctl::tls
