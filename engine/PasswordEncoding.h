// The encoding of stored setup passwords and the helpers every password shares.
//
// The default member of HOOK_ENCODE_PASSWORD is one-way: a non-empty password becomes a marker
// unit followed by SHA-256 digests of a per-machine salt and the upper-cased text, over the whole
// field in place. The same text on the same machine always gives the same bytes, so callers
// compare encoded forms; an empty password stays all zero. The salt is a non-volatile,
// boot-services-only variable made from the platform's random source on first use; the digest
// comes from the board's hash protocol.
#pragma once

#include "uefi/UefiSpec.h"

// First unit of an encoded password (a noncharacter, so no typed password starts with it).
constexpr CHAR16 kEncodedPasswordMarker = 0xFFFF;
// First unit of a field whose encoding could not be made (no salt or no hash): it matches nothing.
constexpr CHAR16 kUnencodedPasswordMarker = 0xFFFE;
constexpr UINTN kPasswordSaltSize = 32;
constexpr UINT32 kPasswordSaltAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr CHAR16 kPasswordSaltVariableName[] = u"PasswordSalt";
inline constexpr EFI_GUID gPasswordSaltVariableGuid = {0xDDCF4F0D, 0x4403, 0x4015,
                                                       {0xBC, 0x1E, 0x64, 0x50, 0x0F, 0x88, 0x6E, 0xF2}};

// The default of HOOK_ENCODE_PASSWORD: encodes ByteLength bytes at Buffer in place (the text up to
// its first zero unit, a-z upper-cased). 0 when done; otherwise an EFI_STATUS, and the field then
// holds the unencoded marker and no trace of the text.
UINTN EFIAPI DefaultEncodePassword(UINTN Buffer, UINTN ByteLength);

// a-z become A-Z in the first Characters units; nothing else changes.
VOID ToUpperAscii(CHAR16* Buffer, UINTN Characters);

// Whether a typed password opens the stored field of ByteSize bytes: the field holds either the
// typed text's encoded form (HOOK_ENCODE_PASSWORD) or, as older stores kept it, its plain
// upper-case form. A field in the unencoded form matches nothing; so does any failure.
BOOLEAN StoredPasswordMatches(const VOID* Stored, const CHAR16* Typed, UINTN ByteSize);

// Overwrites Size bytes with zeros in a way the compiler keeps (before a password buffer is freed).
VOID WipePasswordBytes(VOID* Bytes, UINTN Size);
