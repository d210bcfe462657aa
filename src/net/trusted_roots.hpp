// Where the certificate authorities that TLS peers are verified against come
// from. Both the registry channel and the HTTP client use this one answer, so
// a test that trusts its own CA through SSL_CERT_FILE reaches every client.
#pragma once

#include <expected>
#include <string>

namespace tesselctl::net::tls {

// The PEM bundle file (UTF-8): SSL_CERT_FILE when set and not empty, else
// OpenSSL's default certificate file (the system's trusted roots). On
// Windows the system's trusted roots are its certificate stores and not a
// file: there this is empty, and SSL_CERT_FILE is read only by a build whose
// settings say so (the loopback test build, config::kCertFileVariableTrusted).
std::string trustedRootsFile();

// The trusted roots as PEM text: the content of trustedRootsFile(), or on
// Windows, when that is empty, what Windows trusts for servers: the "ROOT"
// store's certificates that are valid now and allowed for server
// authentication, less those in the "Disallowed" store (read once per run).
// The error names the file or the store and the reason; a store without any
// such certificate is an error.
std::expected<std::string, std::string> trustedRootsPem();

}  // namespace tesselctl::net::tls
