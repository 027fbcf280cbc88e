// The records of authenticated variables: the time-based update descriptor that leads the data
// of a signed SetVariable, and the signature lists that the key databases hold.
#pragma once

#include <cstddef>

#include "uefi/UefiBase.h"

constexpr UINT16 WIN_CERT_REVISION = 0x0200;
constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

struct WIN_CERTIFICATE {
  UINT32 dwLength;  // the whole certificate, this header included
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8);

struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  // UINT8 CertData[]: for EFI_CERT_TYPE_PKCS7_GUID a DER SignedData
};
static_assert(sizeof(WIN_CERTIFICATE_UEFI_GUID) == 24);

// Leads the data of every write or delete of a time-based authenticated variable; the new value
// follows AuthInfo (which is AuthInfo.Hdr.dwLength bytes long).
struct EFI_VARIABLE_AUTHENTICATION_2 {
  EFI_TIME TimeStamp;  // GMT: Pad1, Nanosecond, TimeZone, Daylight and Pad2 are 0
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
};
static_assert(sizeof(EFI_VARIABLE_AUTHENTICATION_2) == 40);
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) == 16);

// One list of signatures of one type and size; SignatureHeaderSize bytes of type-specific
// header follow it, then the signatures, each SignatureSize bytes.
struct EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
};
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28);

struct EFI_SIGNATURE_DATA {
  EFI_GUID SignatureOwner;
  // UINT8 SignatureData[]
};
static_assert(sizeof(EFI_SIGNATURE_DATA) == 16);
