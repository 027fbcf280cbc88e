// Time-based update descriptors and signature lists. Every length comes from outside (a caller
// of SetVariable, or the state folder), so each is checked against what is left before use and
// every record is copied out with memcpy.
#include "platform/variables/Authentication.h"

#include <cstring>
#include <iterator>

#include "uefi/Guids.h"

namespace hosted::variables::auth {
namespace {

// Turns the raw bytes of signed variable updates and key databases into structures the variable
// store can act on, and builds the message that a signature is checked against. ParseUpdate splits
// an update into stamp, signed data and payload; SignedBytes joins such parts with the name, GUID
// and attributes, and IsLater orders two stamps. X509Certificates and AppendSignatureLists go
// through ParseSignatureLists first and then index into the bytes by the offsets it produced.
// Those offsets, and the pointers in an Update, refer to the caller's buffer, which must stay
// alive and unchanged while they are used.
template <typename T>
T ReadAt(const uint8_t* data, size_t offset) {
  T value;
  // The copy allows a record at an odd address. There is no bounds check here: the caller must
  // have made sure that offset + sizeof(T) lies within the data.
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

void Put(std::vector<uint8_t>* out, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// True when one of the lists of base (same type and size) holds the signature.
bool Holds(const uint8_t* base, const std::vector<SignatureList>& lists, const EFI_GUID& type, size_t signatureSize,
           const uint8_t* signature) {
  for (const SignatureList& list : lists) {
    // Skipping lists of another signature size keeps memcmp on two records of equal length.
    if (!(list.type == type) || list.signatureSize != signatureSize) continue;
    for (size_t k = 0; k < list.count; ++k)
      if (std::memcmp(base + list.FirstSignature() + k * signatureSize, signature, signatureSize) == 0) return true;
  }
  return false;
}

}  // namespace

bool ParseUpdate(const void* data, size_t size, Update* out) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  constexpr size_t kCertOffset = offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo);
  // This check comes first because both reads below and the subtraction size - kCertOffset rely on
  // it.
  if (!bytes || size < sizeof(EFI_VARIABLE_AUTHENTICATION_2)) return false;
  EFI_TIME time = ReadAt<EFI_TIME>(bytes, 0);
  WIN_CERTIFICATE_UEFI_GUID cert = ReadAt<WIN_CERTIFICATE_UEFI_GUID>(bytes, kCertOffset);
  if (cert.Hdr.wRevision != WIN_CERT_REVISION || cert.Hdr.wCertificateType != WIN_CERT_TYPE_EFI_GUID ||
      !(cert.CertType == gEfiCertPkcs7Guid))
    return false;
  size_t certLength = cert.Hdr.dwLength;
  // dwLength counts the certificate header as well, so a length equal to the header alone carries
  // no signature and is refused. Comparing with what is left avoids a sum that could wrap.
  if (certLength <= sizeof(WIN_CERTIFICATE_UEFI_GUID) || certLength > size - kCertOffset) return false;
  if (time.Pad1 != 0 || time.Nanosecond != 0 || time.TimeZone != 0 || time.Daylight != 0 || time.Pad2 != 0)
    return false;
  out->timeStamp = time;
  out->signedData = bytes + kCertOffset + sizeof(WIN_CERTIFICATE_UEFI_GUID);
  out->signedDataSize = certLength - sizeof(WIN_CERTIFICATE_UEFI_GUID);
  // The payload is whatever follows the certificate. It may be empty, which SetTimeBased takes as
  // a delete unless the write appends.
  size_t used = kCertOffset + certLength;
  out->payload = bytes + used;
  out->payloadSize = size - used;
  return true;
}

std::vector<uint8_t> SignedBytes(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                                 const EFI_TIME& timeStamp, const uint8_t* payload, size_t payloadSize) {
  std::vector<uint8_t> out;
  out.reserve(name.size() * sizeof(CHAR16) + sizeof guid + sizeof attributes + sizeof timeStamp + payloadSize);
  // The parts are joined without separators or lengths, so order and widths must match what the
  // signer hashed. For the name "db" the payload starts at byte 40: 4 + 16 + 4 + 16.
  Put(&out, name.data(), name.size() * sizeof(CHAR16));
  Put(&out, &guid, sizeof guid);
  Put(&out, &attributes, sizeof attributes);
  Put(&out, &timeStamp, sizeof timeStamp);
  if (payloadSize) Put(&out, payload, payloadSize);
  return out;
}

bool IsLater(const EFI_TIME& a, const EFI_TIME& b) {
  const unsigned x[] = {a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second};
  const unsigned y[] = {b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second};
  // The first field that differs decides, from the year down. Equal stamps give false, so an
  // update replayed with the same stamp is not later.
  for (size_t i = 0; i < std::size(x); ++i)
    if (x[i] != y[i]) return x[i] > y[i];
  return false;
}

bool ParseSignatureLists(const uint8_t* data, size_t size, std::vector<SignatureList>* out) {
  out->clear();
  size_t at = 0;
  while (at < size) {
    if (size - at < sizeof(EFI_SIGNATURE_LIST)) break;
    EFI_SIGNATURE_LIST header = ReadAt<EFI_SIGNATURE_LIST>(data, at);
    SignatureList list;
    list.type = header.SignatureType;
    list.offset = at;
    list.size = header.SignatureListSize;
    list.headerSize = header.SignatureHeaderSize;
    list.signatureSize = header.SignatureSize;
    // The lower bound keeps the next subtraction from wrapping and makes each round of the loop
    // move forward.
    if (list.size > size - at || list.size < sizeof(EFI_SIGNATURE_LIST)) break;
    size_t room = list.size - sizeof(EFI_SIGNATURE_LIST);
    if (list.headerSize > room || list.signatureSize <= sizeof(EFI_SIGNATURE_DATA)) break;
    room -= list.headerSize;
    // With a 28-byte list header, no signature header and 48-byte signatures, a list of 124 bytes
    // leaves 96, so count is 2. A list of 125 bytes leaves a remainder and is refused.
    if (room == 0 || room % list.signatureSize != 0) break;
    list.count = room / list.signatureSize;
    out->push_back(list);
    at += list.size;
  }
  // Each break above leaves at short of size, so reaching the end exactly is the proof that every
  // list was good.
  if (at == size) return true;
  out->clear();
  return false;
}

std::vector<std::vector<uint8_t>> X509Certificates(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> certs;
  std::vector<SignatureList> lists;
  if (!ParseSignatureLists(data, size, &lists)) return certs;
  for (const SignatureList& list : lists) {
    if (!(list.type == gEfiCertX509Guid)) continue;
    for (size_t k = 0; k < list.count; ++k) {
      // Each signature starts with its owner GUID, which is stepped over to reach the certificate.
      const uint8_t* cert = data + list.FirstSignature() + k * list.signatureSize + sizeof(EFI_SIGNATURE_DATA);
      certs.emplace_back(cert, cert + list.signatureSize - sizeof(EFI_SIGNATURE_DATA));
    }
  }
  return certs;
}

std::vector<uint8_t> AppendSignatureLists(const std::vector<uint8_t>& base, const uint8_t* addition,
                                          size_t additionSize) {
  std::vector<uint8_t> out = base;
  std::vector<SignatureList> held, added;
  if (!ParseSignatureLists(addition, additionSize, &added)) return out;
  ParseSignatureLists(base.data(), base.size(), &held);  // a damaged base holds nothing to skip
  for (const SignatureList& list : added) {
    std::vector<uint8_t> kept;
    for (size_t k = 0; k < list.count; ++k) {
      const uint8_t* signature = addition + list.FirstSignature() + k * list.signatureSize;
      if (!Holds(base.data(), held, list.type, list.signatureSize, signature))
        Put(&kept, signature, list.signatureSize);
    }
    if (kept.empty()) continue;
    EFI_SIGNATURE_LIST header = ReadAt<EFI_SIGNATURE_LIST>(addition, list.offset);
    // The list may have lost signatures, so its size is worked out again: 28 + 0 + 48 = 76 when
    // one of two 48-byte signatures is already held.
    header.SignatureListSize = static_cast<UINT32>(sizeof header + list.headerSize + kept.size());
    Put(&out, &header, sizeof header);
    Put(&out, addition + list.offset + sizeof header, list.headerSize);
    Put(&out, kept.data(), kept.size());
  }
  return out;
}

}  // namespace hosted::variables::auth
