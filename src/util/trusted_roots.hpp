// Where the certificate authorities that TLS peers are verified against come
// from. Both the registry channel and the HTTP client use this one answer, so
// a test that trusts its own CA through SSL_CERT_FILE reaches every client.
#pragma once

#include <expected>
#include <string>

namespace tesselctl::tls {

// The PEM bundle file (UTF-8): SSL_CERT_FILE when set and not empty, else
// OpenSSL's default certificate file (the system's trusted roots). On
// Windows, without SSL_CERT_FILE, the system's trusted roots are its "ROOT"
// certificate store and not a file: then this is empty.
std::string trustedRootsFile();

// The trusted roots as PEM text: the content of trustedRootsFile(), or on
// Windows, when that is empty, the certificates of the system's "ROOT" store.
// The error names the file or the store and the reason; a store without any
// certificate is an error.
std::expected<std::string, std::string> trustedRootsPem();

}  // namespace tesselctl::tls
