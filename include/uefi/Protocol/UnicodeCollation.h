// Unicode Collation: case-insensitive comparison and matching, case conversion and FAT 8.3
// names. The first version (ISO 639-2 language codes) and the second (RFC 4646 codes) share
// one layout.
#pragma once

#include "uefi/UefiBase.h"

// The first version; the second is gEfiUnicodeCollation2ProtocolGuid in Guids.h.
inline constexpr EFI_GUID gEfiUnicodeCollationProtocolGuid = {
    0x1D85CD7F, 0xF43D, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_UNICODE_COLLATION_PROTOCOL;

// <0, 0, >0 as s1 sorts before, with or after s2, ignoring case.
typedef INTN(EFIAPI* EFI_UNICODE_COLLATION_STRICOLL)(IN EFI_UNICODE_COLLATION_PROTOCOL* This, IN CHAR16* s1,
                                                     IN CHAR16* s2);
// Pattern: '*' any run, '?' one character, [abc] and [a-z] sets; letters match either case.
typedef BOOLEAN(EFIAPI* EFI_UNICODE_COLLATION_METAIMATCH)(IN EFI_UNICODE_COLLATION_PROTOCOL* This, IN CHAR16* String,
                                                          IN CHAR16* Pattern);
typedef VOID(EFIAPI* EFI_UNICODE_COLLATION_STRLWR)(IN EFI_UNICODE_COLLATION_PROTOCOL* This, IN OUT CHAR16* Str);
typedef VOID(EFIAPI* EFI_UNICODE_COLLATION_STRUPR)(IN EFI_UNICODE_COLLATION_PROTOCOL* This, IN OUT CHAR16* Str);
// FatSize bytes of an OEM name (stops early at a NUL) to a NUL-terminated string.
typedef VOID(EFIAPI* EFI_UNICODE_COLLATION_FATTOSTR)(IN EFI_UNICODE_COLLATION_PROTOCOL* This, IN UINTN FatSize,
                                                     IN CHAR8* Fat, OUT CHAR16* String);
// TRUE when a character had to be replaced (no 8.3 equivalent); the name is cut at FatSize.
typedef BOOLEAN(EFIAPI* EFI_UNICODE_COLLATION_STRTOFAT)(IN EFI_UNICODE_COLLATION_PROTOCOL* This, IN CHAR16* String,
                                                        IN UINTN FatSize, OUT CHAR8* Fat);

struct EFI_UNICODE_COLLATION_PROTOCOL {
  EFI_UNICODE_COLLATION_STRICOLL StriColl;
  EFI_UNICODE_COLLATION_METAIMATCH MetaiMatch;
  EFI_UNICODE_COLLATION_STRLWR StrLwr;
  EFI_UNICODE_COLLATION_STRUPR StrUpr;
  EFI_UNICODE_COLLATION_FATTOSTR FatToStr;
  EFI_UNICODE_COLLATION_STRTOFAT StrToFat;
  CHAR8* SupportedLanguages;
};
typedef EFI_UNICODE_COLLATION_PROTOCOL EFI_UNICODE_COLLATION2_PROTOCOL;
static_assert(sizeof(EFI_UNICODE_COLLATION_PROTOCOL) == 56);
