/*
 * Makes signing keys at run time and turns them into public JWKs and signed tokens for the tests.
 * A TestKey holds a shared Impl whose filled fields tell the key kinds apart: a secret for HMAC, a
 * curve name for EC, and neither for RSA. signToken joins the encoded header and payload, has the
 * key sign that text and appends the encoded signature. Both the JWK members and the token parts
 * go through b64url, and EC numbers are first padded to the curve's field width.
 */
#include "test_keys.hpp"

#include <stdexcept>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

namespace tesselctl::testing {
namespace {

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Big-endian bytes of a number, zero-filled on the left up to `width`. With width 0 the result has
// no leading zero byte, as the RSA members of a JWK need. A 31-byte number with width 32 gets one
// zero byte in front.
std::string bnBytes(const BIGNUM* bn, size_t width = 0) {
  const size_t n = static_cast<size_t>(BN_num_bytes(bn));
  std::string out(std::max(n, width), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
  return out;
}

std::string bnParam(EVP_PKEY* key, const char* name, size_t width = 0) {
  // Starting from null makes OpenSSL allocate the number, so it is freed here after the bytes are
  // copied out.
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("no key parameter");
  std::string out = bnBytes(bn, width);
  BN_free(bn);
  return out;
}

const EVP_MD* mdFor(std::string_view alg) {
  if (alg.ends_with("384")) return EVP_sha384();
  if (alg.ends_with("512")) return EVP_sha512();
  // Every name without one of the two suffixes gets SHA-256, "none" included, where sign never
  // uses the digest.
  return EVP_sha256();
}

}  // namespace

struct TestKey::Impl {
  EVP_PKEY* key = nullptr;
  std::string curve;
  size_t fieldBytes = 0;
  std::string secret;
  // Freeing null is a no-op, which covers HMAC keys. Copies of a TestKey share one Impl, so the
  // key is freed once, with the last copy.
  ~Impl() { EVP_PKEY_free(key); }
};

TestKey TestKey::rsa(int bits) {
  TestKey k;
  k.impl_ = std::make_shared<Impl>();
  k.impl_->key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (k.impl_->key == nullptr) throw std::runtime_error("RSA key generation failed");
  return k;
}

TestKey TestKey::ec(std::string_view curve) {
  TestKey k;
  k.impl_ = std::make_shared<Impl>();
  // OpenSSL wants a zero-terminated name, which a string_view does not promise, hence the
  // literals.
  const char* group = curve == "P-256" ? "P-256" : curve == "P-384" ? "P-384" : "P-521";
  k.impl_->key = EVP_EC_gen(group);
  if (k.impl_->key == nullptr) throw std::runtime_error("EC key generation failed");
  k.impl_->curve = std::string(curve);
  // Bytes per coordinate, rounded up: 521 bits need 66 bytes, since 65 hold only 520.
  k.impl_->fieldBytes = curve == "P-256" ? 32 : curve == "P-384" ? 48 : 66;
  return k;
}

TestKey TestKey::hmac(std::string secret) {
  TestKey k;
  k.impl_ = std::make_shared<Impl>();
  k.impl_->secret = std::move(secret);
  return k;
}

std::string TestKey::jwk(std::string_view kid) const {
  const std::string kidMember = "\"kid\":\"" + std::string(kid) + "\"";
  if (!impl_->secret.empty()) {
    return "{\"kty\":\"oct\"," + kidMember + ",\"k\":\"" + b64url(impl_->secret) + "\"}";
  }
  if (!impl_->curve.empty()) {
    // Coordinates keep their leading zeros, so x and y always have the curve's full length.
    return "{\"kty\":\"EC\"," + kidMember + ",\"crv\":\"" + impl_->curve + "\",\"x\":\"" +
           b64url(bnParam(impl_->key, OSSL_PKEY_PARAM_EC_PUB_X, impl_->fieldBytes)) + "\",\"y\":\"" +
           b64url(bnParam(impl_->key, OSSL_PKEY_PARAM_EC_PUB_Y, impl_->fieldBytes)) + "\"}";
  }
  return "{\"kty\":\"RSA\"," + kidMember + ",\"use\":\"sig\",\"alg\":\"RS256\",\"n\":\"" +
         b64url(bnParam(impl_->key, OSSL_PKEY_PARAM_RSA_N)) + "\",\"e\":\"" +
         b64url(bnParam(impl_->key, OSSL_PKEY_PARAM_RSA_E)) + "\"}";
}

std::string TestKey::sign(std::string_view alg, std::string_view input) const {
  const EVP_MD* md = mdFor(alg);
  if (alg.starts_with("HS")) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(md, impl_->secret.data(), static_cast<int>(impl_->secret.size()), u8(input), input.size(), mac, &len);
    return std::string(reinterpret_cast<char*>(mac), len);
  }
  if (alg == "none") {
    return {};
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Set by EVP_DigestSignInit and owned by ctx, so it is never freed on its own.
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestSignInit(ctx, &pctx, md, nullptr, impl_->key);
  if (alg.starts_with("PS")) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  size_t len = 0;
  // With a null buffer this call only reports the largest possible size. The second call writes
  // the signature and sets the real length, which can be smaller for ECDSA because its DER form
  // varies, hence the resize.
  EVP_DigestSign(ctx, nullptr, &len, u8(input), input.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, u8(input), input.size());
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  if (!alg.starts_with("ES")) {
    return sig;
  }
  // OpenSSL delivers ECDSA signatures as DER, while JWS wants R and S side by side at fixed width:
  // 32 + 32 = 64 bytes for P-256. The decoder moves `p` forward, so it must be a separate pointer.
  const unsigned char* p = u8(sig);
  ECDSA_SIG* der = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  // R and S still belong to `der`, so their bytes are copied before it is freed.
  std::string out =
      bnBytes(ECDSA_SIG_get0_r(der), impl_->fieldBytes) + bnBytes(ECDSA_SIG_get0_s(der), impl_->fieldBytes);
  ECDSA_SIG_free(der);
  return out;
}

std::string b64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (const char c : bytes) {
    // At most 4 bits are left over from earlier bytes, so 12 bits matter and the mask only drops
    // ones already written.
    acc = (acc << 8 | static_cast<unsigned char>(c)) & 0xFFFF;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // Leftover bits are moved to the top of a last digit. For "M" (0x4D) the loop writes 19, "T",
  // and leaves the bits 01, which become 010000 = 16, "Q", giving "TQ".
  if (bits > 0) {
    out += kAlphabet[(acc << (6 - bits)) & 63];
  }
  return out;
}

std::string signToken(const TestKey& key, std::string_view alg, std::string_view header, std::string_view payload) {
  // The signature covers the encoded text, not the JSON. `alg` is not compared with the header, so
  // a test can sign with another algorithm than the header names.
  const std::string input = b64url(header) + "." + b64url(payload);
  return input + "." + b64url(key.sign(alg, input));
}

std::string header(std::string_view alg, std::string_view kid) {
  return "{\"alg\":\"" + std::string(alg) + "\",\"kid\":\"" + std::string(kid) + "\",\"typ\":\"JWT\"}";
}

std::string keySet(std::initializer_list<std::string> jwks) {
  std::string out = "{\"keys\":[";
  bool first = true;
  for (const auto& k : jwks) {
    out += first ? "" : ",";
    out += k;
    first = false;
  }
  return out + "]}";
}

}  // namespace tesselctl::testing
