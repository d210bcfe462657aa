// The platform's part of trusted_roots.hpp, one file per platform
// (trusted_roots_posix.cpp, trusted_roots_windows.cpp).
#pragma once

#include <expected>
#include <string>

namespace tesselctl::net::tls::platform {

// Whether SSL_CERT_FILE may name the bundle: always on POSIX systems; on
// Windows only in a build whose settings say so.
bool certFileVariableTrusted();

// The bundle file when SSL_CERT_FILE names none: OpenSSL's default file on
// POSIX systems; none ("") on Windows, whose roots are no file.
std::string defaultRootsFile();

// The roots when no file names them, as PEM: on Windows what its stores
// trust for servers (read once per run); elsewhere an error, since there a
// file is always named.
const std::expected<std::string, std::string>& systemStorePem();

}  // namespace tesselctl::net::tls::platform
