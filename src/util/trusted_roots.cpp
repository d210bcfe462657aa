#include "trusted_roots.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <openssl/x509.h>

namespace tesselctl::tls {

std::string trustedRootsFile() {
  if (const char* env = std::getenv(X509_get_default_cert_file_env()); env != nullptr && *env != '\0') {
    return env;
  }
  return X509_get_default_cert_file();
}

std::expected<std::string, std::string> trustedRootsPem() {
  const std::string file = trustedRootsFile();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::unexpected("could not read trusted certificates from " + file);
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace tesselctl::tls
