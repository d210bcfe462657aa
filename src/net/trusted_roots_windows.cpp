// What Windows trusts: its certificate stores, read through crypt32.
#include <cstring>
#include <memory>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "tesselctl/config.hpp"
#include "trusted_roots_platform.hpp"

namespace tesselctl::net::tls::platform {
namespace {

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
    return std::unexpected(
        "could not read trusted certificates: could not open the system certificate store ROOT: "
        "error " +
        std::to_string(::GetLastError()));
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

}  // namespace

// Windows programs trust what Windows trusts; tools (conda, say) leave
// SSL_CERT_FILE set to a public bundle that would shut out a company's own
// registry. Only the loopback test build reads it.
bool certFileVariableTrusted() { return config::kCertFileVariableTrusted; }

// OpenSSL's compiled-in default names a file under its install prefix,
// which no Windows system fills (and which may not be ours).
std::string defaultRootsFile() { return {}; }

// The stores are read once per run: both clients, and every request, use
// the same set.
const std::expected<std::string, std::string>& systemStorePem() {
  static const std::expected<std::string, std::string> pem = readSystemStore();
  return pem;
}

}  // namespace tesselctl::net::tls::platform
