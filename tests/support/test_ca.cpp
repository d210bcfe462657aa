/*
 * Builds short-lived certificate chains with OpenSSL and writes them out for tests. Both entry
 * points follow the same path: a fresh key and self-signed CA, then a second key whose certificate
 * newCert signs with the CA's key, then the results as PEM files. The code signer adds a PKCS#12
 * file under a random passphrase. Keys, certificates and memory buffers are held by unique_ptr, so
 * a throw on the way releases them.
 */
#include "test_ca.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "temp_dir.hpp"

namespace tesselctl::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Key newKey() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("EC key generation failed");
  return key;
}

// Builds an extension from OpenSSL's configuration syntax, such as "critical,CA:TRUE", and appends
// it. The context names issuer and subject because the key identifier extensions are computed from
// those certificates.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// What a certificate issued by the CA is for.
enum class Usage { Server, CodeSigning };

// A null `issuer` makes a self-signed CA, and `usage` is then ignored; otherwise `issuer` and
// `issuerKey` must belong together. Serials have to differ between certificates of one issuer,
// hence 1 for the CA and 2 for the certificate it signs.
Cert newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
             Usage usage = Usage::Server) {
  Cert cert(X509_new(), &X509_free);
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a slightly slow clock does not reject it, until seven days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // Copies the signer's subject, so for a self-signed certificate the common name has to be set
  // before this line.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Hashes the public key, which must already be set. The "keyid" of an issued certificate is
    // taken from this extension of its CA.
    addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else if (usage == Usage::CodeSigning) {
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExt(cert.get(), signer, NID_ext_key_usage, "codeSigning");
    addExt(cert.get(), signer, NID_authority_key_identifier, "keyid");
  } else {
    addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host they asked for against these names, so a test address missing here
    // fails verification.
    addExt(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1,IP:0.0.0.0");
    addExt(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Has to be the last step: the signature covers the fields and extensions set above. Without an
  // issuer key the certificate signs itself.
  if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
    throw std::runtime_error("certificate signing failed");
  }
  return cert;
}

// The memory belongs to the BIO, so the text is copied into the string before the BIO is freed on
// return.
std::string pemOf(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string pemOf(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher and no passphrase: the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

// The returned texts and the files hold the same PEM. `dir` must exist, and files of these names
// from an earlier call would get a different chain.
TestCa makeTestCa(const std::filesystem::path& dir) {
  Key caKey = newKey();
  Cert caCert = newCert(caKey.get(), "tesselctl test CA", nullptr, nullptr, 1);
  Key serverKey = newKey();
  Cert serverCert = newCert(serverKey.get(), "localhost", caCert.get(), caKey.get(), 2);

  TestCa ca;
  ca.caPem = pemOf(caCert.get());
  ca.certPem = pemOf(serverCert.get());
  ca.keyPem = pemOf(serverKey.get());
  ca.caFile = dir / "ca.pem";
  ca.certFile = dir / "server.pem";
  ca.keyFile = dir / "server.key";
  writeText(ca.caFile, ca.caPem);
  writeText(ca.certFile, ca.certPem);
  writeText(ca.keyFile, ca.keyPem);
  return ca;
}

TestCodeSigner makeTestCodeSigner(const std::filesystem::path& dir) {
  Key caKey = newKey();
  Cert caCert = newCert(caKey.get(), "tesselctl test code-signing CA", nullptr, nullptr, 1);
  Key signerKey = newKey();
  TestCodeSigner signer;
  signer.subject = "tesselctl test signer";
  Cert signerCert = newCert(signerKey.get(), signer.subject.c_str(), caCert.get(), caKey.get(), 2, Usage::CodeSigning);
  // Every signer's own, so that one's passphrase never opens another's file.
  unsigned char random[12];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no random bytes");
  signer.password = "passphrase ";
  // One hex digit per byte, from its upper half: 0xa7 >> 4 is 10, which adds "a". Twelve bytes
  // make twelve digits.
  for (const unsigned char byte : random) signer.password += "0123456789abcdef"[byte >> 4];

  signer.caFile = dir / "ca.pem";
  signer.certFile = dir / "signer.pem";
  signer.keyFile = dir / "signer.key";
  signer.pkcs12File = dir / "signer.p12";
  signer.passwordFile = dir / "signer.pass";
  writeText(signer.caFile, pemOf(caCert.get()));
  writeText(signer.certFile, pemOf(signerCert.get()));
  writeText(signer.keyFile, pemOf(signerKey.get()));
  writeText(signer.passwordFile, signer.password + "\n");

  // OpenSSL 3's defaults: AES-256 and PBKDF2 for the contents, an HMAC-SHA-256 MAC.
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
      PKCS12_create(signer.password.c_str(), signer.subject.c_str(), signerKey.get(), signerCert.get(), nullptr, 0, 0,
                    0, 0, 0),
      &PKCS12_free);
  if (!p12) throw std::runtime_error("PKCS#12 creation failed");
  Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
  i2d_PKCS12_bio(bio.get(), p12.get());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The encoding is binary and may contain zero bytes, so the string is built from the length, not
  // up to a terminator.
  writeText(signer.pkcs12File, std::string(data, static_cast<size_t>(n)));
  return signer;
}

}  // namespace tesselctl::testing
