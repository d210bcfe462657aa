#include "trusted_roots.hpp"

#include <cstdlib>

#include <openssl/x509.h>

#include "files.hpp"

namespace tesselctl::tls {

std::string trustedRootsFile() {
  if (const char* env = std::getenv(X509_get_default_cert_file_env()); env != nullptr && *env != '\0') {
    return env;
  }
  return X509_get_default_cert_file();
}

std::expected<std::string, std::string> trustedRootsPem() {
  const std::string file = trustedRootsFile();
  auto content = files::readFile(file);
  if (!content) {
    return std::unexpected("could not read trusted certificates: " + content.error());
  }
  return content;
}

}  // namespace tesselctl::tls
