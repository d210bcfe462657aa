#include "openssl_setup.hpp"

#if defined(_WIN32)
#include <openssl/crypto.h>
#endif

namespace tesselctl::tls {

void setUpOpenssl() {
#if defined(_WIN32)
  // Marks the configuration as loaded, with none: later requests to load it
  // (OPENSSL_INIT_LOAD_CONFIG) find it done.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
}

}  // namespace tesselctl::tls
