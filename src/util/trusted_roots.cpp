#include "trusted_roots.hpp"

#include <cstdlib>
#include <memory>

#if defined(_WIN32)
#include <cstring>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "tesselctl/config.hpp"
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

// Whether Windows lets the certificate vouch for servers: it names no
// purposes at all, or server authentication among them.
bool allowedForServerAuthentication(PCCERT_CONTEXT context) {
  DWORD size = 0;
  ::SetLastError(ERROR_SUCCESS);
  if (!::CertGetEnhancedKeyUsage(context, 0, nullptr, &size)) {
    return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  }
  std::vector<BYTE> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  ::SetLastError(ERROR_SUCCESS);
  if (!::CertGetEnhancedKeyUsage(context, 0, usage, &size)) {
    return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  }
  if (usage->cUsageIdentifier == 0) {
    // Good for every purpose, or for none: the error code tells which.
    return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  }
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) {
      return true;
    }
  }
  return false;
}

// What Windows trusts for a server's certificate: the certificates of the
// current user's view of the "ROOT" store (the machine's roots and the
// user's own) that are valid now and allowed for server authentication,
// less those in the "Disallowed" store, each written as PEM. One that
// OpenSSL cannot read is left out rather than spoil the whole bundle.
std::expected<std::string, std::string> readSystemStore() {
  const std::unique_ptr<void, StoreCloser> store(::CertOpenSystemStoreW(0, L"ROOT"));
  if (!store) {
    return std::unexpected("could not read trusted certificates: could not open the system certificate store ROOT: "
                           "error " + std::to_string(::GetLastError()));
  }
  // No Disallowed store (it is made on first use) distrusts nothing.
  const std::unique_ptr<void, StoreCloser> disallowed(::CertOpenSystemStoreW(0, L"Disallowed"));
  const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (!out) {
    return std::unexpected(std::string("could not read trusted certificates: out of memory"));
  }
  int count = 0;
  // Each call frees the context it is given and hands out the next one.
  for (PCCERT_CONTEXT context = ::CertEnumCertificatesInStore(store.get(), nullptr); context != nullptr;
       context = ::CertEnumCertificatesInStore(store.get(), context)) {
    if (::CertVerifyTimeValidity(nullptr, context->pCertInfo) != 0 || !allowedForServerAuthentication(context)) {
      continue;
    }
    if (disallowed) {
      if (PCCERT_CONTEXT found = ::CertFindCertificateInStore(disallowed.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                               0, CERT_FIND_EXISTING, context, nullptr)) {
        ::CertFreeCertificateContext(found);
        continue;
      }
    }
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

// The stores are read once per run: both clients, and every request, use
// the same set.
const std::expected<std::string, std::string>& systemStorePem() {
  static const std::expected<std::string, std::string> pem = readSystemStore();
  return pem;
}

#endif

}  // namespace

std::string trustedRootsFile() {
#if defined(_WIN32)
  // Windows programs trust what Windows trusts; tools (conda, say) leave
  // SSL_CERT_FILE set to a public bundle that would shut out a company's
  // own registry. Only the loopback test build reads it.
  if (!config::kCertFileVariableTrusted) {
    return {};
  }
#endif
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
