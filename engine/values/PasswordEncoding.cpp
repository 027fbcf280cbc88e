// The one-way encoding of setup passwords over the platform's random source and the board's hash.
#include "engine/values/PasswordEncoding.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hooks/HookList.h"
#include "uefi/Protocol/Hash.h"
#include "uefi/Protocol/Rng.h"

namespace {

// Digest values a short field's first unit takes below its marker nibble: they stop short of
// 0xFFE and 0xFFF, so that the unencoded marker and the bare marker that short fields held before
// they kept a digest match no password.
constexpr UINT16 kShortFieldDigestValues = 0x0FFE;

UINT16 ReadUnit(const UINT8* Bytes, UINTN Index) {
  UINT16 unit;
  memcpy(&unit, Bytes + Index * sizeof(UINT16), sizeof(unit));
  return unit;
}

VOID WriteUnit(UINT8* Bytes, UINTN Index, UINT16 Unit) { memcpy(Bytes + Index * sizeof(UINT16), &Unit, sizeof(Unit)); }

// Leaves the field so that it is neither empty (which reads as "no password") nor any encoding.
VOID WriteUnencodedForm(UINT8* Bytes, UINTN ByteLength) {
  memset(Bytes, 0xFF, ByteLength);
  if (ByteLength >= sizeof(UINT16)) WriteUnit(Bytes, 0, kUnencodedPasswordMarker);
}

EFI_STATUS MakeSalt(UINT8* Salt) {
  EFI_RNG_PROTOCOL* rng = nullptr;
  EFI_STATUS status =
      PlatformServices.BootServices->LocateProtocol(&gEfiRngProtocolGuid, nullptr, reinterpret_cast<VOID**>(&rng));
  if (EFI_ERROR(status)) return status;
  if (rng == nullptr) return EFI_NOT_FOUND;
  status = rng->GetRNG(rng, nullptr, kPasswordSaltSize, Salt);
  if (EFI_ERROR(status)) return status;
  return PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(kPasswordSaltVariableName),
                                                       const_cast<EFI_GUID*>(&gPasswordSaltVariableGuid),
                                                       kPasswordSaltAttributes, kPasswordSaltSize, Salt);
}

// The machine's salt; made on first use. One of another size or with other attributes is not ours
// (it may be readable at run time): it is replaced.
EFI_STATUS GetSalt(UINT8* Salt) {
  UINT8 found[kPasswordSaltSize];
  UINT32 attributes = 0;
  UINTN size = sizeof(found);
  EFI_STATUS status = PlatformServices.RuntimeServices->GetVariable(const_cast<CHAR16*>(kPasswordSaltVariableName),
                                                                    const_cast<EFI_GUID*>(&gPasswordSaltVariableGuid),
                                                                    &attributes, &size, found);
  if (!EFI_ERROR(status) && size == kPasswordSaltSize && attributes == kPasswordSaltAttributes) {
    memcpy(Salt, found, kPasswordSaltSize);
    SecureZeroMem(found, sizeof(found));
    return EFI_SUCCESS;
  }
  SecureZeroMem(found, sizeof(found));
  if (status != EFI_NOT_FOUND) {
    // Wrong size or attributes: delete it first (a size of 0 deletes).
    status =
        PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(kPasswordSaltVariableName),
                                                      const_cast<EFI_GUID*>(&gPasswordSaltVariableGuid), 0, 0, nullptr);
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND) return status;
  }
  return MakeSalt(Salt);
}

BOOLEAN IsShortField(UINTN ByteLength) { return ByteLength < kFullMarkerFieldSize; }

// Whether a stored field is in the encoded form of its size (see the header).
BOOLEAN IsEncodedForm(const UINT8* Bytes, UINTN ByteLength) {
  if (ByteLength < sizeof(UINT16)) return FALSE;
  const UINT16 first = ReadUnit(Bytes, 0);
  if (IsShortField(ByteLength)) return (first & kShortFieldMarkerMask) == kShortFieldMarkerMask;
  return first == kEncodedPasswordMarker;
}

// The digest stream is blocks k = 0, 1, ... of SHA-256 (salt, k as 32-bit little-endian, text). A
// field of 4 bytes or more holds the marker unit and the stream from byte 2; a shorter one holds
// the stream from byte 0, its first unit then folded under the marker nibble.
EFI_STATUS EncodeField(UINT8* Bytes, UINTN ByteLength) {
  BOARD_HASH_PROTOCOL* hash = nullptr;
  EFI_STATUS status =
      PlatformServices.BootServices->LocateProtocol(&gBoardHashProtocolGuid, nullptr, reinterpret_cast<VOID**>(&hash));
  if (EFI_ERROR(status)) return status;
  if (hash == nullptr) return EFI_NOT_FOUND;

  UINT8 salt[kPasswordSaltSize];
  status = GetSalt(salt);
  if (EFI_ERROR(status)) {
    SecureZeroMem(salt, sizeof(salt));
    return status;
  }
  UINT8* output = static_cast<UINT8*>(AllocateZeroedBuffer(ByteLength));
  if (output == nullptr) {
    SecureZeroMem(salt, sizeof(salt));
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN units = ByteLength / sizeof(UINT16);
  UINTN length = 0;
  while (length < units && ReadUnit(Bytes, length) != 0) length++;

  const BOOLEAN shortField = IsShortField(ByteLength);
  UINT8 digest[kSha256DigestSize];
  UINT32 block = 0;
  for (UINTN at = shortField ? 0 : sizeof(UINT16); at < ByteLength && !EFI_ERROR(status); block++) {
    UINT8 counter[4] = {static_cast<UINT8>(block), static_cast<UINT8>(block >> 8), static_cast<UINT8>(block >> 16),
                        static_cast<UINT8>(block >> 24)};
    const UINT8* addresses[] = {salt, counter, Bytes};
    const UINTN lengths[] = {sizeof(salt), sizeof(counter), length * sizeof(UINT16)};
    status = hash->HashElements(hash, &gEfiHashAlgorithmSha256Guid, 3, addresses, lengths, digest);
    if (EFI_ERROR(status)) break;
    UINTN take = ByteLength - at < sizeof(digest) ? ByteLength - at : sizeof(digest);
    memcpy(output + at, digest, take);
    at += take;
  }
  if (!EFI_ERROR(status)) {
    const UINT16 first =
        shortField ? static_cast<UINT16>(kShortFieldMarkerMask | (ReadUnit(output, 0) % kShortFieldDigestValues))
                   : kEncodedPasswordMarker;
    WriteUnit(output, 0, first);
    memcpy(Bytes, output, ByteLength);
  }
  SecureZeroMem(digest, sizeof(digest));
  SecureZeroMem(salt, sizeof(salt));
  SecureZeroMem(output, ByteLength);
  FreePoolAndClear(&output);
  return status;
}

}  // namespace

VOID ToUpperAscii(CHAR16* Buffer, UINTN Characters) {
  if (Buffer == nullptr) return;
  for (UINTN i = 0; i < Characters; i++) {
    if (Buffer[i] >= u'a' && Buffer[i] <= u'z') Buffer[i] = static_cast<CHAR16>(Buffer[i] - (u'a' - u'A'));
  }
}

UINTN EFIAPI DefaultEncodePassword(UINTN Buffer, UINTN ByteLength) {
  UINT8* bytes = reinterpret_cast<UINT8*>(Buffer);
  if (bytes == nullptr || ByteLength == 0) return 0;
  if (ByteLength < sizeof(UINT16) || ReadUnit(bytes, 0) == 0) {
    SecureZeroMem(bytes, ByteLength);  // empty stays empty, and all zero
    return 0;
  }
  // Upper-cased in place (the units may sit at any byte offset of a record).
  for (UINTN i = 0; i < ByteLength / sizeof(UINT16); i++) {
    UINT16 unit = ReadUnit(bytes, i);
    if (unit >= u'a' && unit <= u'z') WriteUnit(bytes, i, static_cast<UINT16>(unit - (u'a' - u'A')));
  }
  EFI_STATUS status = EncodeField(bytes, ByteLength);
  if (EFI_ERROR(status)) {
    WriteUnencodedForm(bytes, ByteLength);
    return static_cast<UINTN>(status);
  }
  return 0;
}

BOOLEAN StoredPasswordMatches(const VOID* Stored, const CHAR16* Typed, UINTN ByteSize) {
  if (Stored == nullptr || Typed == nullptr || ByteSize < sizeof(UINT16)) return FALSE;
  const UINT8* stored = static_cast<const UINT8*>(Stored);
  if (ReadUnit(stored, 0) == kUnencodedPasswordMarker) return FALSE;
  UINTN units = ByteSize / sizeof(UINT16);
  CHAR16* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((units + 1) * sizeof(CHAR16)));
  if (copy == nullptr) return FALSE;
  for (UINTN i = 0; i < units && Typed[i] != 0; i++) copy[i] = Typed[i];
  ToUpperAscii(copy, units);

  // An encoded field opens only with the text that encodes to it, never with its own bytes typed
  // in; any other field is the plain upper-case form of older stores, which the next store
  // replaces with the encoding.
  BOOLEAN match = FALSE;
  if (IsEncodedForm(stored, ByteSize)) {
    CallHookChainWithTwoArgs(HOOK_ENCODE_PASSWORD, DefaultEncodePassword, reinterpret_cast<UINTN>(copy), ByteSize);
    match = ReadUnit(reinterpret_cast<const UINT8*>(copy), 0) != kUnencodedPasswordMarker &&
            CompareBytes(stored, copy, ByteSize) == 0;
  } else {
    match = CompareBytes(stored, copy, ByteSize) == 0;
  }
  SecureZeroMem(copy, (units + 1) * sizeof(CHAR16));
  FreePoolAndClear(&copy);
  return match;
}
