// The system's trusted roots on POSIX systems: a bundle file.
#include <openssl/x509.h>

#include "trusted_roots_platform.hpp"

namespace tesselctl::net::tls::platform {

bool certFileVariableTrusted() { return true; }

std::string defaultRootsFile() { return X509_get_default_cert_file(); }

const std::expected<std::string, std::string>& systemStorePem() {
  static const std::expected<std::string, std::string> none =
      std::unexpected(std::string("could not read trusted certificates: no certificate file is named"));
  return none;
}

}  // namespace tesselctl::net::tls::platform
