/*
 * Computes the SHA-256 digest of a PE32+ image and appends a signature over it to the image's
 * certificate table. ReadLayout checks the headers and yields the offsets that both the digest and
 * the signer work from. The signed structure is built by hand from the inside out with small DER
 * helpers, while OpenSSL reads the keys and certificates, hashes and signs. The digest leaves out
 * the checksum, the certificate directory entry and the table itself, which is why the signer can
 * change the directory and the table after hashing.
 */
#include "tools/lib/ImageSigner.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tools {
namespace {

// These offsets count from the start of the PE32+ optional header. Directory entries take 8 bytes
// each, and the certificate table is entry 4, at 112 + 32 = 144.
constexpr size_t kChecksumField = 64;
constexpr size_t kDirectories = 112;
constexpr size_t kCertificateDirectory = kDirectories + 4 * 8;

// ---- DER -----------------------------------------------------------------------------------------

Bytes Der(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  size_t length = content.size();
  // Lengths below 128 fit in one byte. Longer ones take a byte with the top bit set that counts
  // the length bytes, then those bytes, highest first: 300 becomes 82 01 2C.
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    Bytes digits;
    for (; length; length >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(0x80 | digits.size()));
    PutBytes(out, digits);
  }
  PutBytes(out, content);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) PutBytes(out, p);
  return out;
}

Bytes Sequence(std::initializer_list<Bytes> parts) { return Der(0x30, Concat(parts)); }

// The identifiers are kept fully encoded, tag and length included, so they go into Sequence
// without a call to Der.
const Bytes kSha256 = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kRsaEncryption = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kSignedData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kContentTypeAttribute = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
const Bytes kMessageDigestAttribute = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
const Bytes kIndirectData = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
const Bytes kPeImageData = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};
const Bytes kNull = {0x05, 0x00};

// The image-data value as signing tools write it: no flags, and a file link naming nothing.
Bytes PeImageData() {
  Bytes obsolete;
  for (char c : std::string("<<<Obsolete>>>")) {
    // Two bytes per character, high byte first, so the 14 characters make 28 bytes.
    obsolete.push_back(0);
    obsolete.push_back(static_cast<uint8_t>(c));
  }
  return Sequence({Bytes{0x03, 0x01, 0x00}, Der(0xA0, Der(0xA2, Der(0x80, obsolete)))});
}

Bytes Sha256(const Bytes& data) {
  Bytes digest(32);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32)
    throw std::runtime_error("SHA-256 failed");
  return digest;
}

// ---- keys and certificates -----------------------------------------------------------------------

struct Freer {
  // One deleter with an overload per OpenSSL type, so each unique_ptr calls the matching free
  // function, also when an exception unwinds.
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Certificate = std::unique_ptr<X509, Freer>;
using Key = std::unique_ptr<EVP_PKEY, Freer>;

std::FILE* Open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw std::runtime_error("cannot read " + path);
  return f;
}

// Takes the first certificate in the file. The file is closed before the result is checked, so the
// throw does not leak it.
Certificate ReadCertificate(const std::string& path) {
  std::FILE* f = Open(path);
  Certificate cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!cert) throw std::runtime_error("no PEM certificate in " + path);
  return cert;
}

Key ReadKey(const std::string& path) {
  std::FILE* f = Open(path);
  Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!key) throw std::runtime_error("no PEM private key in " + path);
  // SignPeImage writes the RSA algorithm identifier into the signer record, so a key of another
  // type would contradict it.
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) throw std::runtime_error("not an RSA key: " + path);
  return key;
}

template <typename T, typename F>
Bytes Encode(T* object, F encode) {
  // A null pointer makes OpenSSL's i2d functions allocate the buffer themselves, so it has to be
  // released with OPENSSL_free after the copy.
  unsigned char* out = nullptr;
  int length = encode(object, &out);
  if (length <= 0) throw std::runtime_error("DER encoding failed");
  Bytes bytes(out, out + length);
  OPENSSL_free(out);
  return bytes;
}

Bytes CertificateBytes(X509* cert) {
  return Encode(cert, [](X509* x, unsigned char** out) { return i2d_X509(x, out); });
}

// ---- the image ----------------------------------------------------------------------------------

struct Layout {
  size_t optional = 0;
  size_t sizeOfHeaders = 0;
  uint32_t directoryCount = 0;
  std::vector<std::pair<uint32_t, uint32_t>> sections;  // raw offset, raw size
  uint32_t certificates = 0, certificatesSize = 0;      // the certificate table
};

// Each field is read after a check that it lies inside the image, so the order of the tests
// matters. Anything malformed throws invalid_argument.
Layout ReadLayout(const Bytes& image) {
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') throw std::invalid_argument("no MZ header");
  Layout l;
  const size_t pe = ReadU32(image, 0x3C);
  // The 24 bytes are the four of the signature and the 20 of the file header; the optional header
  // follows directly.
  if (pe + 24 > image.size() || ReadU32(image, pe) != 0x00004550) throw std::invalid_argument("no PE header");
  const uint16_t sectionCount = ReadU16(image, pe + 6);
  const uint16_t optionalSize = ReadU16(image, pe + 20);
  l.optional = pe + 24;
  if (optionalSize < kDirectories || l.optional + optionalSize > image.size() || ReadU16(image, l.optional) != 0x20B)
    throw std::invalid_argument("no PE32+ optional header");
  l.sizeOfHeaders = ReadU32(image, l.optional + 60);
  l.directoryCount = ReadU32(image, l.optional + 108);
  // The directory must reach entry 4 both by its stated count and by the size of the optional
  // header.
  if (l.directoryCount <= 4 || kCertificateDirectory + 8 > optionalSize)
    throw std::invalid_argument("no certificate table directory");
  const size_t table = l.optional + optionalSize;
  if (table + sectionCount * 40ul > image.size() || l.sizeOfHeaders > image.size())
    throw std::invalid_argument("section table past the end");
  for (size_t i = 0; i < sectionCount; i++) {
    uint32_t size = ReadU32(image, table + i * 40 + 16), offset = ReadU32(image, table + i * 40 + 20);
    // Sections without data in the file, such as zero-filled ones, add nothing to the digest, and
    // their offset is not checked.
    if (size == 0) continue;
    // Adding in 64 bits keeps a large offset and size from wrapping past the test.
    if (uint64_t{offset} + size > image.size()) throw std::invalid_argument("section data past the end");
    l.sections.emplace_back(offset, size);
  }
  // Sorts by file offset, since the digest takes sections in that order and not in the order of
  // the section table.
  std::sort(l.sections.begin(), l.sections.end());
  l.certificates = ReadU32(image, l.optional + kCertificateDirectory);
  l.certificatesSize = ReadU32(image, l.optional + kCertificateDirectory + 4);
  // The table must end exactly where the file does, so that a further entry can simply be
  // appended.
  if (l.certificatesSize != 0 && uint64_t{l.certificates} + l.certificatesSize != image.size())
    throw std::invalid_argument("the certificate table is not at the end");
  return l;
}

}  // namespace

ImageDigest PeImageDigest(const Bytes& image) {
  const Layout l = ReadLayout(image);
  std::unique_ptr<EVP_MD_CTX, Freer> ctx(EVP_MD_CTX_new());
  auto add = [&](size_t from, size_t to) {
    // Empty ranges are skipped, so callers may pass bounds that meet.
    if (to > from && EVP_DigestUpdate(ctx.get(), image.data() + from, to - from) != 1)
      throw std::runtime_error("SHA-256 failed");
  };
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 failed");
  const size_t checksum = l.optional + kChecksumField, directory = l.optional + kCertificateDirectory;
  // With the PE header at 128, the optional header is at 152, the checksum at 216 and the
  // directory entry at 296. The hash then covers 0 to 216, 220 to 296, and 304 to the end of the
  // headers.
  add(0, checksum);
  add(checksum + 4, directory);
  add(directory + 8, l.sizeOfHeaders);
  size_t end = l.sizeOfHeaders;
  for (const auto& [offset, size] : l.sections) {
    add(offset, offset + size);
    end = std::max<size_t>(end, size_t{offset} + size);
  }
  // Data after the last section counts as well, up to the certificate table or, without one, to
  // the end of the file.
  add(end, l.certificatesSize ? l.certificates : image.size());
  ImageDigest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size())
    throw std::runtime_error("SHA-256 failed");
  return digest;
}

Bytes CertificateDer(const std::string& certificatePem) {
  Certificate cert = ReadCertificate(certificatePem);
  return CertificateBytes(cert.get());
}

// The key, certificate and chain arguments are paths of PEM files. An image that already has
// signatures keeps them, and the new one follows.
Bytes SignPeImage(const Bytes& image, const std::string& keyPem, const std::string& certificatePem,
                  const std::vector<std::string>& chain) {
  // The table starts 8-aligned; padding before it counts as the file's own bytes.
  Bytes out = image;
  Layout layout = ReadLayout(out);
  if (layout.certificatesSize == 0) {
    out.resize(AlignUp(out.size(), 8), 0);
    // The table's offset is set now, but its size stays 0 until the end, so PeImageDigest still
    // hashes the padding as part of the file.
    PatchU32(out, layout.optional + kCertificateDirectory, static_cast<uint32_t>(out.size()));
  }
  const ImageDigest digest = PeImageDigest(out);
  Key key = ReadKey(keyPem);
  Certificate signer = ReadCertificate(certificatePem);

  // The indirect-data record: what the image is, and its digest. The signature covers the
  // record's contents, without its own tag and length.
  const Bytes digestInfo = Sequence({Sequence({kSha256, kNull}), Der(0x04, Bytes(digest.begin(), digest.end()))});
  const Bytes recordContents = Concat({Sequence({kPeImageData, PeImageData()}), digestInfo});
  const Bytes record = Der(0x30, recordContents);

  // Signed attributes, in the order DER sorts a SET OF.
  std::vector<Bytes> attributes = {
      Sequence({kContentTypeAttribute, Der(0x31, kIndirectData)}),
      Sequence({kMessageDigestAttribute, Der(0x31, Der(0x04, Sha256(recordContents)))}),
  };
  // Comparing the encoded bytes gives the order DER asks for, and the signature depends on it.
  std::sort(attributes.begin(), attributes.end());
  Bytes attributeBytes;
  for (const Bytes& a : attributes) PutBytes(attributeBytes, a);

  // The attributes are signed under the SET tag 0x31 but stored under the tag 0xA0 below. A
  // verifier swaps the tag back before checking, so both must hold the same bytes.
  const Bytes toSign = Der(0x31, attributeBytes);
  std::unique_ptr<EVP_MD_CTX, Freer> ctx(EVP_MD_CTX_new());
  size_t signatureSize = 0;
  // The call without a buffer only asks for the largest signature size; the second call signs and
  // sets the true size.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &signatureSize, toSign.data(), toSign.size()) != 1)
    throw std::runtime_error("signing failed");
  Bytes signature(signatureSize);
  if (EVP_DigestSign(ctx.get(), signature.data(), &signatureSize, toSign.data(), toSign.size()) != 1)
    throw std::runtime_error("signing failed");
  signature.resize(signatureSize);

  // Issuer name and serial number tell a verifier which of the enclosed certificates belongs to
  // the signer.
  const Bytes issuer = Encode(X509_get_issuer_name(signer.get()),
                              [](X509_NAME* n, unsigned char** out) { return i2d_X509_NAME(n, out); });
  const Bytes serial = Encode(const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(signer.get())),
                              [](ASN1_INTEGER* i, unsigned char** out) { return i2d_ASN1_INTEGER(i, out); });
  const Bytes signerInfo =
      Sequence({Bytes{0x02, 0x01, 0x01}, Sequence({issuer, serial}), Sequence({kSha256, kNull}),
                Der(0xA0, attributeBytes), Sequence({kRsaEncryption, kNull}), Der(0x04, signature)});
  Bytes certificates = CertificateBytes(signer.get());
  // The signer's certificate comes first, then the chain in the order given.
  for (const std::string& path : chain) PutBytes(certificates, CertificateBytes(ReadCertificate(path).get()));
  const Bytes signedData =
      Sequence({Bytes{0x02, 0x01, 0x01}, Der(0x31, Sequence({kSha256, kNull})),
                Sequence({kIndirectData, Der(0xA0, record)}), Der(0xA0, certificates), Der(0x31, signerInfo)});
  const Bytes contentInfo = Sequence({kSignedData, Der(0xA0, signedData)});

  // The certificate table at the end: the entries it had, then this WIN_CERTIFICATE.
  PutU32(out, static_cast<uint32_t>(8 + contentInfo.size()));
  PutU16(out, 0x0200);
  PutU16(out, 0x0002);
  PutBytes(out, contentInfo);
  out.resize(AlignUp(out.size(), 8), 0);
  // Read back from the image, because layout was filled before a new table's offset was patched
  // in. The size then covers old and new entries together.
  const uint32_t table = ReadU32(out, layout.optional + kCertificateDirectory);
  PatchU32(out, layout.optional + kCertificateDirectory + 4, static_cast<uint32_t>(out.size() - table));
  ERR_clear_error();
  return out;
}

}  // namespace tools
