// OpenSSL lives here and nowhere else in the authentication client.
#include "signature.hpp"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace tesselctl::auth {
namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bignum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
using Params = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)>;

// Names are compared exactly, so "rs256" is unknown to algorithmNamed. "none" is listed on purpose
// of the lookup: it is recognised there and then refused by verify with its own message. The array
// size is written out, so a new entry needs the 13 raised with it.
constexpr std::array<std::pair<std::string_view, Algorithm>, 13> kAlgorithms{{
    {"RS256", Algorithm::RS256},
    {"RS384", Algorithm::RS384},
    {"RS512", Algorithm::RS512},
    {"PS256", Algorithm::PS256},
    {"PS384", Algorithm::PS384},
    {"PS512", Algorithm::PS512},
    {"ES256", Algorithm::ES256},
    {"ES384", Algorithm::ES384},
    {"ES512", Algorithm::ES512},
    {"HS256", Algorithm::HS256},
    {"HS384", Algorithm::HS384},
    {"HS512", Algorithm::HS512},
    {"none", Algorithm::None},
}};

enum class Family { Rsa, Pss, Ecdsa, Hmac, None };

Family familyOf(Algorithm a) {
  switch (a) {
    case Algorithm::RS256:
    case Algorithm::RS384:
    case Algorithm::RS512:
      return Family::Rsa;
    case Algorithm::PS256:
    case Algorithm::PS384:
    case Algorithm::PS512:
      return Family::Pss;
    case Algorithm::ES256:
    case Algorithm::ES384:
    case Algorithm::ES512:
      return Family::Ecdsa;
    case Algorithm::HS256:
    case Algorithm::HS384:
    case Algorithm::HS512:
      return Family::Hmac;
    case Algorithm::None:
      break;
  }
  return Family::None;
}

// The digest depends only on the number in the name, so RS256, PS256, ES256 and HS256 share one.
// OpenSSL owns the returned object and callers must not free it. None gives nullptr, which verify
// never hands on because it refuses that family first.
const EVP_MD* digestOf(Algorithm a) {
  switch (a) {
    case Algorithm::RS256:
    case Algorithm::PS256:
    case Algorithm::ES256:
    case Algorithm::HS256:
      return EVP_sha256();
    case Algorithm::RS384:
    case Algorithm::PS384:
    case Algorithm::ES384:
    case Algorithm::HS384:
      return EVP_sha384();
    case Algorithm::RS512:
    case Algorithm::PS512:
    case Algorithm::ES512:
    case Algorithm::HS512:
      return EVP_sha512();
    case Algorithm::None:
      break;
  }
  return nullptr;
}

struct Curve {
  std::string_view jwkName;
  const char* groupName;
  size_t fieldBytes;
  Algorithm algorithm;  // the one ES algorithm that RFC 7518 pairs with the curve
};

// fieldBytes is the curve's bit size rounded up to whole bytes: 521 bits need 66 bytes, not 64. An
// ES512 signature is therefore 2 * 66 = 132 bytes long, and an uncompressed P-521 point 1 + 132 =
// 133.
constexpr std::array<Curve, 3> kCurves{{
    {"P-256", "prime256v1", 32, Algorithm::ES256},
    {"P-384", "secp384r1", 48, Algorithm::ES384},
    {"P-521", "secp521r1", 66, Algorithm::ES512},
}};

// OpenSSL's reason for the last failure, with its queue emptied.
std::string opensslReason(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  std::string out(fallback);
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) {
      out += ": ";
      out += reason;
    }
  }
  // The error queue belongs to the thread and outlives this call. An entry left in it could be
  // reported as the reason for a later, unrelated failure.
  ERR_clear_error();
  return out;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// OpenSSL takes some lengths as int; a longer input is refused, never cut.
bool fitsInt(std::size_t size) { return size <= static_cast<std::size_t>(std::numeric_limits<int>::max()); }

// Imports the pushed parameters as a public key of the named type. The builder remains the
// caller's, and OSSL_PARAM_BLD_to_param still reads the numbers and buffers pushed into it, so
// these must be alive during this call; in rsaKey and ecKey they are locals that outlast it.
std::expected<Pkey, std::string> keyFromParams(const char* type, OSSL_PARAM_BLD* builder, std::string_view what) {
  Params params(OSSL_PARAM_BLD_to_param(builder), &OSSL_PARAM_free);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0 || raw == nullptr) {
    return std::unexpected(opensslReason(what));
  }
  // EVP_PKEY_fromdata hands over a new reference in raw, and from here the Pkey frees it.
  return Pkey(raw, &EVP_PKEY_free);
}

std::expected<Pkey, std::string> rsaKey(const Jwk& jwk) {
  if (!fitsInt(jwk.n.size()) || !fitsInt(jwk.e.size())) {
    return std::unexpected(std::string("invalid RSA public key"));
  }
  Bignum n(BN_bin2bn(bytes(jwk.n), static_cast<int>(jwk.n.size()), nullptr), &BN_free);
  Bignum e(BN_bin2bn(bytes(jwk.e), static_cast<int>(jwk.e.size()), nullptr), &BN_free);
  ParamBuilder builder(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  // The null tests come first because the BN_ checks dereference their argument. An empty n or e
  // converts to zero and is refused here. So is an even modulus, since the product of odd primes
  // is odd.
  if (!n || !e || !builder || BN_is_zero(n.get()) || BN_is_zero(e.get()) || !BN_is_odd(n.get()) ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    ERR_clear_error();
    return std::unexpected(std::string("invalid RSA public key"));
  }
  return keyFromParams("RSA", builder.get(), "invalid RSA public key");
}

// The Curve pointer in the result points into kCurves, which has static storage, so a key may hold
// it for its whole life without owning it.
std::expected<std::pair<Pkey, const Curve*>, std::string> ecKey(const Jwk& jwk) {
  const Curve* curve = nullptr;
  for (const Curve& c : kCurves) {
    if (c.jwkName == jwk.crv) {
      curve = &c;
    }
  }
  if (curve == nullptr) {
    return std::unexpected("unsupported curve \"" + jwk.crv + "\"");
  }
  // Besides refusing bad input, this keeps the offsets below from wrapping: they subtract the
  // coordinate sizes from unsigned sums. Shorter coordinates are accepted and padded.
  if (jwk.x.size() > curve->fieldBytes || jwk.y.size() > curve->fieldBytes) {
    return std::unexpected("invalid EC public key: coordinate longer than the field of " + jwk.crv);
  }
  // Uncompressed point: 04 || X || Y, each coordinate left-padded to the field size.
  std::string point(1 + 2 * curve->fieldBytes, '\0');
  point[0] = 0x04;
  // With P-256 and a 31-byte x, the offset is 1 + 32 - 31 = 2, so byte 1 stays zero and x fills
  // bytes 2 to 32. A full 32-byte y starts at 1 + 64 - 32 = 33 and ends at byte 64. Each replace
  // swaps equally many bytes, so the length of the point does not change.
  point.replace(1 + curve->fieldBytes - jwk.x.size(), jwk.x.size(), jwk.x);
  point.replace(1 + 2 * curve->fieldBytes - jwk.y.size(), jwk.y.size(), jwk.y);
  ParamBuilder builder(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve->groupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    ERR_clear_error();
    return std::unexpected(std::string("invalid EC public key"));
  }
  // Whether the point lies on the curve is not tested here; OpenSSL finds that out when it decodes
  // the point during the import.
  auto key = keyFromParams("EC", builder.get(), "invalid EC public key");
  if (!key) {
    return std::unexpected(key.error());
  }
  return std::pair<Pkey, const Curve*>(std::move(*key), curve);
}

// Returns true only if each step succeeds; a failed set-up and a signature that does not match
// look the same to the caller. ECDSA signatures must already be in DER form.
bool digestVerify(EVP_PKEY* key, const EVP_MD* md, bool pss, std::string_view input, std::string_view signature) {
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) == 1;
  if (ok && pss) {
    // These settings need pctx, which exists only after EVP_DigestVerifyInit and belongs to ctx,
    // so it is not freed here. Without them an RSA key would be checked with PKCS #1 v1.5 padding.
    // The salt must be as long as the digest, 32 bytes for PS256, and MGF1 uses the same digest.
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) == 1;
  }
  // The result must be compared with 1: OpenSSL returns 0 for a mismatch and may return a negative
  // value for other errors, which would count as true in a plain condition.
  ok = ok && EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(input), input.size()) == 1;
  ERR_clear_error();
  return ok;
}

// JWS carries R || S at fixed width; OpenSSL takes the DER form.
std::expected<std::string, std::string> ecdsaDer(std::string_view signature, size_t fieldBytes) {
  const std::string failure = "ecdsa: verification error";
  // The exact length is what makes the split into halves unambiguous: ES256 needs 64 bytes, with R
  // in bytes 0 to 31 and S in 32 to 63. Leading zeros therefore have to be present.
  if (signature.size() != 2 * fieldBytes) {
    return std::unexpected(failure);
  }
  EcdsaSig sig(ECDSA_SIG_new(), &ECDSA_SIG_free);
  BIGNUM* r = BN_bin2bn(bytes(signature.substr(0, fieldBytes)), static_cast<int>(fieldBytes), nullptr);
  BIGNUM* s = BN_bin2bn(bytes(signature.substr(fieldBytes)), static_cast<int>(fieldBytes), nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. On this path they are still
  // ours and must be freed, and BN_free accepts null; after success sig frees them, and another
  // BN_free would be a double free.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ERR_clear_error();
    return std::unexpected(failure);
  }
  // A null der makes i2d_ECDSA_SIG allocate the buffer itself. It has to go back through
  // OPENSSL_free once its bytes are copied.
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig.get(), &der);
  if (n <= 0 || der == nullptr) {
    ERR_clear_error();
    return std::unexpected(failure);
  }
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace

// type tells which of the other members are filled: key for RSA, key and curve for EC, secret for
// oct. verify therefore tests type before it reads any of them.
struct VerificationKey::Impl {
  KeyType type = KeyType::RSA;
  Pkey key{nullptr, &EVP_PKEY_free};  // RSA and EC
  const Curve* curve = nullptr;       // EC
  std::string secret;                 // oct
};

std::optional<Algorithm> algorithmNamed(std::string_view name) {
  for (const auto& [n, a] : kAlgorithms) {
    if (n == name) {
      return a;
    }
  }
  return std::nullopt;
}

// Impl is filled here and then held as a pointer to const, so copies of a VerificationKey share
// one unchanging Impl. On an error the half-filled Impl is simply dropped.
std::expected<VerificationKey, std::string> VerificationKey::fromJwk(const Jwk& jwk) {
  auto impl = std::make_shared<Impl>();
  impl->type = jwk.type;
  switch (jwk.type) {
    case KeyType::RSA: {
      auto key = rsaKey(jwk);
      if (!key) {
        return std::unexpected(key.error());
      }
      impl->key = std::move(*key);
      break;
    }
    case KeyType::EC: {
      auto key = ecKey(jwk);
      if (!key) {
        return std::unexpected(key.error());
      }
      impl->key = std::move(key->first);
      impl->curve = key->second;
      break;
    }
    case KeyType::Oct:
      impl->secret = jwk.k;
      break;
  }
  return VerificationKey(std::move(impl));
}

// The algorithm selects the family, and the family demands its kind of key before any cryptography
// runs. This keeps an RSA or EC public key from being used as an HMAC secret when the token's
// header names an HS algorithm.
std::expected<void, std::string> VerificationKey::verify(Algorithm algorithm, std::string_view signingInput,
                                                         std::string_view signature) const {
  const Impl& k = *impl_;
  const EVP_MD* md = digestOf(algorithm);
  switch (familyOf(algorithm)) {
    case Family::None:
      return std::unexpected(std::string("'none' signature type is not allowed"));
    case Family::Rsa:
    case Family::Pss: {
      const bool pss = familyOf(algorithm) == Family::Pss;
      if (k.type != KeyType::RSA) {
        return std::unexpected(std::string(pss ? "key is invalid" : "key is of invalid type"));
      }
      if (!digestVerify(k.key.get(), md, pss, signingInput, signature)) {
        return std::unexpected(std::string("rsa: verification error"));
      }
      return {};
    }
    case Family::Ecdsa: {
      if (k.type != KeyType::EC) {
        return std::unexpected(std::string("key is of invalid type"));
      }
      // OpenSSL would accept another digest with this key, so the pairing has to be enforced here:
      // a P-256 key with ES384 stops at this test.
      if (k.curve->algorithm != algorithm) {
        return std::unexpected(std::string("ecdsa: verification error"));
      }
      auto der = ecdsaDer(signature, k.curve->fieldBytes);
      if (!der) {
        return std::unexpected(der.error());
      }
      if (!digestVerify(k.key.get(), md, false, signingInput, *der)) {
        return std::unexpected(std::string("ecdsa: verification error"));
      }
      return {};
    }
    case Family::Hmac: {
      if (k.type != KeyType::Oct) {
        return std::unexpected(std::string("key is of invalid type"));
      }
      unsigned char mac[EVP_MAX_MD_SIZE];
      unsigned int macLength = 0;
      static const unsigned char kNoKey = 0;
      const unsigned char* secret = k.secret.empty() ? &kNoKey : bytes(k.secret);
      if (!fitsInt(k.secret.size())) {
        return std::unexpected(std::string("signature is invalid"));
      }
      if (HMAC(md, secret, static_cast<int>(k.secret.size()), bytes(signingInput), signingInput.size(), mac,
               &macLength) == nullptr) {
        ERR_clear_error();
        return std::unexpected(std::string("signature is invalid"));
      }
      // The length test must come first, because CRYPTO_memcmp reads macLength bytes from both
      // sides; a 16-byte signature for HS256 would be read past its end. It also rules out
      // truncated MACs. CRYPTO_memcmp takes the same time wherever the bytes differ, so timing
      // does not show how much of a guess was right.
      if (signature.size() != macLength || CRYPTO_memcmp(mac, signature.data(), macLength) != 0) {
        return std::unexpected(std::string("signature is invalid"));
      }
      return {};
    }
  }
  // Each case above returns, so this is reached only by a value outside the enumerators, and it
  // ends in refusal.
  return std::unexpected(std::string("signature is invalid"));
}

}  // namespace tesselctl::auth
