// The image loader's security policy (see Security.h), with libcrypto for the digest and the
// PKCS#7 signatures.
#include "platform/image/Security.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace hosted::image {
namespace {

constexpr uint16_t kCertificateRevision = 0x0200;
constexpr uint16_t kCertificatePkcsSignedData = 0x0002;
// The indirect-data content type of image signatures (1.3.6.1.4.1.311.2.1.4).
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
// The DER of the SHA-256 object identifier (2.16.840.1.101.3.4.2.1), tag and length included.
constexpr uint8_t kSha256Oid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

SecurityPolicy& Policy() {
  static SecurityPolicy policy;
  return policy;
}

// ---- DER -----------------------------------------------------------------------------------------

// One element: its tag, its contents, and the bytes after it. Definite lengths of up to four
// bytes only, as DER has them.
bool ReadElement(std::span<const uint8_t> in, uint8_t* tag, std::span<const uint8_t>* contents,
                 std::span<const uint8_t>* rest) {
  if (in.size() < 2) return false;
  *tag = in[0];
  size_t at = 2;
  size_t length = in[1];
  if (length & 0x80) {
    size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || in.size() - at < bytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; i++) length = length << 8 | in[at + i];
    at += bytes;
  }
  if (length > in.size() - at) return false;
  *contents = in.subspan(at, length);
  *rest = in.subspan(at + length);
  return true;
}

// The digest the indirect-data record names: SEQUENCE { SEQUENCE data, SEQUENCE DigestInfo {
// SEQUENCE { OID, parameters }, OCTET STRING } }, given its contents. False unless it is SHA-256.
bool NamedDigest(std::span<const uint8_t> record, Digest* digest) {
  uint8_t tag = 0;
  std::span<const uint8_t> data, info, rest, algorithm, octets, after;
  if (!ReadElement(record, &tag, &data, &rest) || tag != 0x30) return false;
  if (!ReadElement(rest, &tag, &info, &rest) || tag != 0x30) return false;
  if (!ReadElement(info, &tag, &algorithm, &rest) || tag != 0x30) return false;
  if (!ReadElement(rest, &tag, &octets, &after) || tag != 0x04 || octets.size() != digest->size()) return false;
  if (algorithm.size() < sizeof kSha256Oid || std::memcmp(algorithm.data(), kSha256Oid, sizeof kSha256Oid) != 0)
    return false;
  std::copy(octets.begin(), octets.end(), digest->begin());
  return true;
}

X509* ParseCertificate(const crypto::Certificate& der) {
  if (der.empty() || der.size() > LONG_MAX) return nullptr;
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert && p != der.data() + der.size()) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// Frees what one check allocates on every path.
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

bool OneSha256Signer(PKCS7* p7) {
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return false;
  X509_ALGOR* digest = nullptr;
  PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(infos, 0), nullptr, &digest, nullptr);
  if (!digest) return false;
  const ASN1_OBJECT* algorithm = nullptr;
  X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest);
  return algorithm && OBJ_obj2nid(algorithm) == NID_sha256;
}

bool Contains(const std::vector<Digest>& digests, const Digest& digest) {
  return std::find(digests.begin(), digests.end(), digest) != digests.end();
}

}  // namespace

void SetSecurityPolicy(const SecurityPolicy& policy) { Policy() = policy; }
const SecurityPolicy& CurrentSecurityPolicy() { return Policy(); }

bool ImageDigest(std::span<const uint8_t> file, const pe::ImageHeaders& headers, Digest* digest) {
  std::vector<pe::FileRange> ranges;
  if (!pe::DigestRanges(file, headers, &ranges)) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  for (const pe::FileRange& r : ranges)
    if (ok && r.size != 0) ok = EVP_DigestUpdate(ctx, file.data() + r.offset, r.size) == 1;
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest->data(), &size) == 1 && size == digest->size();
  EVP_MD_CTX_free(ctx);
  return ok;
}

bool SignatureCovers(std::span<const uint8_t> signedData, const Digest& digest,
                     const std::vector<crypto::Certificate>& anchors) {
  if (anchors.empty() || signedData.empty() || signedData.size() > LONG_MAX / 2) return false;
  Check check;
  const unsigned char* p = signedData.data();
  check.p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(signedData.size()));
  if (!check.p7 || !PKCS7_type_is_signed(check.p7) || !check.p7->d.sign || !check.p7->d.sign->contents) return false;
  // The entry is padded to 8 bytes: only zeros may follow the SignedData.
  for (const unsigned char* q = p; q < signedData.data() + signedData.size(); ++q)
    if (*q != 0) return false;

  // The content: the indirect-data record, which names the image's digest.
  PKCS7* content = check.p7->d.sign->contents;
  char type[64] = {};
  if (!content->type || OBJ_obj2txt(type, sizeof type, content->type, 1) <= 0 || std::strcmp(type, kIndirectDataOid))
    return false;
  ASN1_TYPE* other = content->d.other;
  if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) return false;
  std::span<const uint8_t> whole(ASN1_STRING_get0_data(other->value.sequence),
                                 static_cast<size_t>(ASN1_STRING_length(other->value.sequence)));
  uint8_t tag = 0;
  std::span<const uint8_t> record, rest;
  if (!ReadElement(whole, &tag, &record, &rest) || tag != 0x30 || !rest.empty()) return false;
  Digest named{};
  if (!NamedDigest(record, &named) || named != digest) return false;
  if (!OneSha256Signer(check.p7)) return false;

  check.store = X509_STORE_new();
  check.extra = sk_X509_new_null();
  if (!check.store || !check.extra) return false;
  for (const crypto::Certificate& anchor : anchors) {
    X509* cert = ParseCertificate(anchor);
    if (!cert) continue;
    if (!X509_STORE_add_cert(check.store, cert) || !sk_X509_push(check.extra, cert)) {
      X509_free(cert);
      return false;
    }
  }
  if (sk_X509_num(check.extra) == 0) return false;
  X509_STORE_set_flags(check.store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_set_purpose(check.store, X509_PURPOSE_ANY);

  // The signed bytes are the record's contents, without its own tag and length. They go behind a
  // null filter: PKCS7_verify copies a bare memory BIO into one of its own, which it leaks when
  // the SignedData's digests cannot be set up.
  BIO* bytes = BIO_new_mem_buf(record.data(), static_cast<int>(record.size()));
  BIO* filter = bytes ? BIO_new(BIO_f_null()) : nullptr;
  if (!filter) {
    BIO_free(bytes);
    return false;
  }
  check.content = BIO_push(filter, bytes);
  return PKCS7_verify(check.p7, check.extra, check.store, check.content, nullptr, PKCS7_BINARY) == 1;
}

Verdict CheckPolicy(std::span<const uint8_t> file, const pe::ImageHeaders& headers, const SecurityPolicy& policy) {
  if (!policy.enforced) return {EFI_SUCCESS, "no policy enforced"};
  Digest digest{};
  if (!ImageDigest(file, headers, &digest)) return {EFI_SECURITY_VIOLATION, "the certificate table cannot be read"};
  if (Contains(policy.forbiddenDigests, digest)) return {EFI_ACCESS_DENIED, "the image's digest is forbidden"};

  std::vector<std::span<const uint8_t>> signatures;
  std::vector<pe::CertificateEntry> entries;
  if (!EFI_ERROR(pe::ReadCertificates(file, headers, &entries))) {
    for (const pe::CertificateEntry& e : entries)
      if (e.revision == kCertificateRevision && e.type == kCertificatePkcsSignedData) signatures.push_back(e.data);
  }
  for (const crypto::Certificate& forbidden : policy.forbiddenSigners)
    for (std::span<const uint8_t> signature : signatures)
      if (SignatureCovers(signature, digest, {forbidden})) return {EFI_ACCESS_DENIED, "signed by a forbidden signer"};

  if (Contains(policy.allowedDigests, digest)) return {EFI_SUCCESS, "the image's digest is allowed"};
  for (std::span<const uint8_t> signature : signatures)
    if (SignatureCovers(signature, digest, policy.allowedSigners)) return {EFI_SUCCESS, "signed by an allowed signer"};
  return {EFI_SECURITY_VIOLATION, signatures.empty() ? "unsigned and not allowed" : "no allowed signer"};
}

}  // namespace hosted::image
