// The encoding of stored setup passwords and the helpers every password shares.
//
// The default member of HOOK_ENCODE_PASSWORD is one-way: a non-empty password becomes a marker
// followed by SHA-256 digests of a per-machine salt and the upper-cased text, over the whole
// field in place, every byte after the marker digest. A field of 4 bytes or more starts with the
// marker unit 0xFFFF; a shorter field (a one-character password) has only the high nibble of its
// first unit as marker (0xF) and 12 bits of digest beside it (below 0xFFE, so that the unencoded
// marker and the bare marker such fields held before match nothing), then digest bytes. The same
// text on the same machine always gives the same bytes, so callers compare encoded forms; an
// empty password stays all zero. The salt is a non-volatile, boot-services-only variable made
// from the platform's random source on first use; the digest comes from the board's hash
// protocol.
#pragma once

#include "uefi/UefiSpec.h"

// First unit of an encoded password (a noncharacter, so no typed password starts with it).
constexpr CHAR16 kEncodedPasswordMarker = 0xFFFF;
// First unit of a field whose encoding could not be made (no salt or no hash): it matches nothing.
constexpr CHAR16 kUnencodedPasswordMarker = 0xFFFE;
// Fields shorter than this keep the marker nibble instead of the marker unit.
constexpr UINTN kFullMarkerFieldSize = 4;
constexpr UINT16 kShortFieldMarkerMask = 0xF000;
constexpr UINTN kPasswordSaltSize = 32;
constexpr UINT32 kPasswordSaltAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr CHAR16 kPasswordSaltVariableName[] = u"PasswordSalt";
inline constexpr EFI_GUID gPasswordSaltVariableGuid = {
    0xDDCF4F0D, 0x4403, 0x4015, {0xBC, 0x1E, 0x64, 0x50, 0x0F, 0x88, 0x6E, 0xF2}};

// The default of HOOK_ENCODE_PASSWORD: encodes ByteLength bytes at Buffer in place (the text up to
// its first zero unit, a-z upper-cased). 0 when done; otherwise an EFI_STATUS, and the field then
// holds the unencoded marker and no trace of the text.
UINTN EFIAPI DefaultEncodePassword(UINTN Buffer, UINTN ByteLength);

// a-z become A-Z in the first Characters units; nothing else changes.
VOID ToUpperAscii(CHAR16* Buffer, UINTN Characters);

// Whether a typed password opens the stored field of ByteSize bytes: a field in the encoded form
// of its size opens with the text that HOOK_ENCODE_PASSWORD turns into it; any other field, as
// older stores kept it, with its plain upper-case form. A field in the unencoded form matches
// nothing; so does any failure.
BOOLEAN StoredPasswordMatches(const VOID* Stored, const CHAR16* Typed, UINTN ByteSize);
