// The outside records of authenticated variables, read with bounds checks: the time-based
// update descriptor that leads a signed SetVariable's data, and the signature lists of the key
// databases. Signature checks themselves are in platform/crypto/Pkcs7.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "uefi/AuthenticatedVariables.h"

namespace hosted::variables::auth {

// A time-based update split into its parts; the pointers point into the caller's data.
struct Update {
  EFI_TIME timeStamp{};
  const uint8_t* signedData = nullptr;  // AuthInfo's CertData: a DER PKCS#7 SignedData
  size_t signedDataSize = 0;
  const uint8_t* payload = nullptr;  // the new value (or the signature lists to append)
  size_t payloadSize = 0;
};

// Reads the EFI_VARIABLE_AUTHENTICATION_2 at the start of data: a WIN_CERTIFICATE_UEFI_GUID of
// revision 0x0200 and type PKCS7 that fits the data, and a time stamp in GMT (Pad1, Nanosecond,
// TimeZone, Daylight and Pad2 all 0). False when any of it is missing or wrong.
bool ParseUpdate(const void* data, size_t size, Update* out);

// What the signature covers: the name without its NUL, the vendor GUID, the attributes as given
// (APPEND_WRITE included), the time stamp, then the new value.
std::vector<uint8_t> SignedBytes(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                                 const EFI_TIME& timeStamp, const uint8_t* payload, size_t payloadSize);

// True when a is later than b (the fields down to the second; the rest is 0 in GMT).
bool IsLater(const EFI_TIME& a, const EFI_TIME& b);

// One signature list, as offsets into the database it was read from.
struct SignatureList {
  EFI_GUID type{};
  size_t offset = 0;         // of its EFI_SIGNATURE_LIST header
  size_t size = 0;           // SignatureListSize
  size_t headerSize = 0;     // SignatureHeaderSize
  size_t signatureSize = 0;  // SignatureSize: owner GUID and signature data
  size_t count = 0;          // signatures in the list (at least one)
  size_t FirstSignature() const { return offset + sizeof(EFI_SIGNATURE_LIST) + headerSize; }
};

// Splits a database into its lists: each list lies within the data, holds at least one
// signature of more than an owner GUID, and its signatures fill it exactly. Empty data is an
// empty database. False (and out cleared) when the data is not such a sequence of lists.
bool ParseSignatureLists(const uint8_t* data, size_t size, std::vector<SignatureList>* out);

// The DER certificates of the X.509 signatures of a valid database, in order.
std::vector<std::vector<uint8_t>> X509Certificates(const uint8_t* data, size_t size);

// base with the lists of addition appended, leaving out every signature (type, size, owner and
// data) that base already holds; a list left without signatures is dropped. addition must be
// valid (else base comes back as it is); a base that is not valid has nothing to leave out.
std::vector<uint8_t> AppendSignatureLists(const std::vector<uint8_t>& base, const uint8_t* addition,
                                          size_t additionSize);

}  // namespace hosted::variables::auth
