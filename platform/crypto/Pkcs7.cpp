// PKCS#7 verification of signed variable updates through libcrypto.
#include "platform/crypto/Pkcs7.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>

namespace hosted::crypto {
namespace {

// The DER of the pkcs7-signedData object identifier (1.2.840.113549.1.7.2).
constexpr uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// Appends a DER length: one byte below 0x80, otherwise 0x80 plus the byte count, then the bytes
// most significant first. 300 is 0x012C and becomes 82 01 2C.
void PutLength(std::vector<uint8_t>* out, size_t length) {
  if (length < 0x80) {
    out->push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t bytes[sizeof(size_t)];
  size_t n = 0;
  // Collects the least significant byte first; the loop that appends them runs backwards to
  // restore DER order.
  for (; length; length >>= 8) bytes[n++] = static_cast<uint8_t>(length);
  out->push_back(static_cast<uint8_t>(0x80 | n));
  while (n) out->push_back(bytes[--n]);
}

// A ContentInfo starts SEQUENCE, then the content type's OID; a bare SignedData starts SEQUENCE,
// then its version INTEGER.
bool IsContentInfo(const uint8_t* der, size_t size) {
  // The size check also keeps size - at from wrapping below, since at starts at 2.
  if (size < 2 || der[0] != 0x30) return false;
  size_t at = 2;
  if (der[1] & 0x80) {
    size_t n = der[1] & 0x7F;
    // A count of 0 would be the indefinite form, which DER does not allow. The last test keeps at
    // within size.
    if (n == 0 || n > 4 || size - at < n) return false;
    at += n;
  }
  return size - at >= sizeof kSignedDataOid && std::memcmp(der + at, kSignedDataOid, sizeof kSignedDataOid) == 0;
}

// ContentInfo { contentType signedData, content [0] EXPLICIT signedData }.
std::vector<uint8_t> WrapInContentInfo(const uint8_t* signedData, size_t size) {
  // The inner part is built first because the outer SEQUENCE must state its length before it.
  std::vector<uint8_t> content(kSignedDataOid, kSignedDataOid + sizeof kSignedDataOid);
  content.push_back(0xA0);
  PutLength(&content, size);
  content.insert(content.end(), signedData, signedData + size);
  std::vector<uint8_t> out{0x30};
  PutLength(&out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The caller owns the result and must free it. d2i_X509 moves p past what it read, so bytes left
// after the certificate make it refused.
X509* ParseCertificate(const Certificate& der) {
  if (der.empty() || der.size() > LONG_MAX) return nullptr;
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert && p != der.data() + der.size()) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// The algorithm pointers are borrowed from p7, so nothing is freed here.
bool IsSha256Signer(PKCS7* p7) {
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return false;
  X509_ALGOR* digest = nullptr;
  PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(infos, 0), nullptr, &digest, nullptr);
  if (!digest) return false;
  const ASN1_OBJECT* algorithm = nullptr;
  X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest);
  return algorithm && OBJ_obj2nid(algorithm) == NID_sha256;
}

// Holds what one check allocates and frees it on every path.
struct Check {
  PKCS7* p7 = nullptr;
  X509_STORE* store = nullptr;
  STACK_OF(X509) * extra = nullptr;
  BIO* content = nullptr;
  ~Check() {
    BIO_free_all(content);
    sk_X509_pop_free(extra, X509_free);
    X509_STORE_free(store);
    PKCS7_free(p7);
    ERR_clear_error();  // a refused signature is an answer, not a library fault to keep
  }
};

}  // namespace

bool VerifyPkcs7(const uint8_t* signedData, size_t size, const uint8_t* content, size_t contentSize,
                 const std::vector<Certificate>& anchors, Certificate* signer) {
  // The halved limit leaves room for the wrapper, so derSize still fits the long that d2i_PKCS7
  // takes. The content limit is the int taken by BIO_new_mem_buf.
  if (!signedData || size == 0 || size > LONG_MAX / 2 || contentSize > INT_MAX) return false;
  std::vector<uint8_t> wrapped;
  const uint8_t* der = signedData;
  size_t derSize = size;
  if (!IsContentInfo(signedData, size)) {
    wrapped = WrapInContentInfo(signedData, size);
    der = wrapped.data();
    derSize = wrapped.size();
  }

  Check check;
  const unsigned char* p = der;
  check.p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(derSize));
  // The parse must use up all the input, and the structure must be signed data without embedded
  // content.
  if (!check.p7 || p != der + derSize || !PKCS7_type_is_signed(check.p7) || !PKCS7_get_detached(check.p7)) return false;
  if (!IsSha256Signer(check.p7)) return false;

  check.store = X509_STORE_new();
  check.extra = sk_X509_new_null();
  if (!check.store || !check.extra) return false;
  for (const Certificate& anchor : anchors) {
    X509* cert = ParseCertificate(anchor);
    // An anchor that does not parse is skipped; the others still count.
    if (!cert) continue;
    // The store takes its own reference to the certificate, while the stack takes over this one.
    // Until the push succeeds it is still ours to free.
    if (!X509_STORE_add_cert(check.store, cert) || !sk_X509_push(check.extra, cert)) {
      X509_free(cert);
      return false;
    }
  }
  if (!anchors.empty() && sk_X509_num(check.extra) == 0) return false;  // nothing left to trust
  // A partial chain may end at any anchor, so an anchor need not be a self-signed root.
  X509_STORE_set_flags(check.store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_set_purpose(check.store, X509_PURPOSE_ANY);

  // The content goes behind a null filter: PKCS7_verify copies a bare memory BIO into one of its
  // own, which it leaks when the SignedData's digests cannot be set up.
  static const uint8_t kNothing = 0;
  // The BIO reads the caller's bytes in place, so content must outlive the check. It needs a
  // non-null pointer even for zero bytes, hence kNothing.
  BIO* bytes = BIO_new_mem_buf(contentSize ? content : &kNothing, static_cast<int>(contentSize));
  BIO* filter = bytes ? BIO_new(BIO_f_null()) : nullptr;
  // The two BIOs are not yet in check, so the first must be freed by hand if the second cannot be
  // made.
  if (!filter) {
    BIO_free(bytes);
    return false;
  }
  check.content = BIO_push(filter, bytes);
  // PKCS7_NOVERIFY drops only the chain check; the signature over the content is still verified.
  int flags = PKCS7_BINARY | (anchors.empty() ? PKCS7_NOVERIFY : 0);
  if (PKCS7_verify(check.p7, check.extra, check.store, check.content, nullptr, flags) != 1) return false;

  if (signer) {
    // The returned stack is new but its certificates are borrowed, so only the stack is freed
    // below.
    STACK_OF(X509)* signers = PKCS7_get0_signers(check.p7, check.extra, 0);
    bool found = signers && sk_X509_num(signers) == 1;
    if (found) {
      unsigned char* out = nullptr;
      // With out null, i2d_X509 allocates the buffer, which is why OPENSSL_free releases it after
      // the copy.
      int length = i2d_X509(sk_X509_value(signers, 0), &out);
      found = length > 0;
      if (found) signer->assign(out, out + length);
      OPENSSL_free(out);
    }
    sk_X509_free(signers);
    if (!found) return false;
  }
  return true;
}

// A certificate that does not parse makes the answer false, even when both inputs are identical.
bool SamePublicKey(const Certificate& a, const Certificate& b) {
  X509* x = ParseCertificate(a);
  X509* y = ParseCertificate(b);
  bool same = x && y && X509_get0_pubkey(x) && X509_get0_pubkey(y) &&
              EVP_PKEY_eq(X509_get0_pubkey(x), X509_get0_pubkey(y)) == 1;
  X509_free(x);
  X509_free(y);
  ERR_clear_error();
  return same;
}

}  // namespace hosted::crypto
