/*
 * Picks the source of the trusted roots and returns them as PEM text. An empty file name is the
 * signal to ask the platform's store, so a file that is named but cannot be read ends in an error,
 * never in the store's roots.
 */
#include "trusted_roots.hpp"

#include <openssl/x509.h>

#include "util/files.hpp"
#include "util/system_text.hpp"
#include "trusted_roots_platform.hpp"

namespace tesselctl::net::tls {

std::string trustedRootsFile() {
  if (platform::certFileVariableTrusted()) {
    if (auto env = files::environmentText(X509_get_default_cert_file_env()); env && !env->empty()) {
      return *env;
    }
  }
  return platform::defaultRootsFile();
}

std::expected<std::string, std::string> trustedRootsPem() {
  const std::string file = trustedRootsFile();
  if (file.empty()) {
    return platform::systemStorePem();
  }
  auto content = files::readFile(files::pathFromText(file));
  if (!content) {
    return std::unexpected("could not read trusted certificates: " + content.error());
  }
  return content;
}

}  // namespace tesselctl::net::tls
