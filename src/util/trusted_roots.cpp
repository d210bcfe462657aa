#include "trusted_roots.hpp"

#include <cstdlib>
#include <memory>

#if defined(_WIN32)
#include <windows.h>
#include <wincrypt.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#endif

#include <openssl/x509.h>

#include "files.hpp"
#include "system_text.hpp"

namespace tesselctl::tls {
namespace {

#if defined(_WIN32)

struct StoreCloser {
  void operator()(void* store) const { ::CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// The certificates of the current user's view of the "ROOT" store (the
// machine's roots and the user's own), each written as PEM. One that OpenSSL
// cannot read is left out rather than spoil the whole bundle.
std::expected<std::string, std::string> systemStorePem() {
  const std::unique_ptr<void, StoreCloser> store(::CertOpenSystemStoreW(0, L"ROOT"));
  if (!store) {
    return std::unexpected("could not read trusted certificates: could not open the system certificate store ROOT: "
                           "error " + std::to_string(::GetLastError()));
  }
  const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (!out) {
    return std::unexpected(std::string("could not read trusted certificates: out of memory"));
  }
  int count = 0;
  // Each call frees the context it is given and hands out the next one.
  for (PCCERT_CONTEXT context = ::CertEnumCertificatesInStore(store.get(), nullptr); context != nullptr;
       context = ::CertEnumCertificatesInStore(store.get(), context)) {
    const unsigned char* der = context->pbCertEncoded;
    const std::unique_ptr<X509, CertificateFree> certificate(
        d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded)));
    if (certificate && PEM_write_bio_X509(out.get(), certificate.get()) == 1) {
      ++count;
    }
  }
  if (count == 0) {
    return std::unexpected(
        std::string("could not read trusted certificates: the system certificate store ROOT holds none"));
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

#endif

}  // namespace

std::string trustedRootsFile() {
  if (auto env = files::environmentText(X509_get_default_cert_file_env()); env && !env->empty()) {
    return *env;
  }
#if defined(_WIN32)
  // OpenSSL's compiled-in default names a file under its install prefix,
  // which no Windows system fills (and which may not be ours).
  return {};
#else
  return X509_get_default_cert_file();
#endif
}

std::expected<std::string, std::string> trustedRootsPem() {
  const std::string file = trustedRootsFile();
#if defined(_WIN32)
  if (file.empty()) {
    return systemStorePem();
  }
#endif
  auto content = files::readFile(files::pathFromText(file));
  if (!content) {
    return std::unexpected("could not read trusted certificates: " + content.error());
  }
  return content;
}

}  // namespace tesselctl::tls
