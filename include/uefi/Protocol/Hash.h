// The board's hash protocol. Its first two members have the layout of the standard hash
// protocol (digest size of an algorithm; digest of one message); the third hashes a list of
// messages as one, which is how the setup side calls it (count, message pointers, lengths).
#pragma once

#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gBoardHashProtocolGuid = {
    0x5F87BA17, 0x957D, 0x433D, {0x9E, 0x15, 0xC0, 0xE7, 0xC8, 0x79, 0x88, 0x99}};
inline constexpr EFI_GUID gEfiHashAlgorithmSha256Guid = {
    0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};
constexpr UINTN kSha256DigestSize = 32;

struct BOARD_HASH_PROTOCOL;

// The digest size of the algorithm; EFI_UNSUPPORTED for one the board does not offer.
typedef EFI_STATUS(EFIAPI* BOARD_HASH_GET_HASH_SIZE)(BOARD_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm,
                                                     UINTN* HashSize);
// Digest of one message into the buffer *Hash points at (the algorithm's digest size). Extending
// a previous digest is not offered (EFI_UNSUPPORTED when Extend is set).
typedef EFI_STATUS(EFIAPI* BOARD_HASH_HASH)(BOARD_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm, BOOLEAN Extend,
                                            const UINT8* Message, UINT64 MessageSize, UINT8** Hash);
// Digest of Count messages taken one after the other; Hash receives the digest.
typedef EFI_STATUS(EFIAPI* BOARD_HASH_HASH_ELEMENTS)(BOARD_HASH_PROTOCOL* This, const EFI_GUID* HashAlgorithm,
                                                     UINTN Count, const UINT8** Addresses, const UINTN* Lengths,
                                                     UINT8* Hash);

struct BOARD_HASH_PROTOCOL {
  BOARD_HASH_GET_HASH_SIZE GetHashSize;
  BOARD_HASH_HASH Hash;
  BOARD_HASH_HASH_ELEMENTS HashElements;
};
static_assert(sizeof(BOARD_HASH_PROTOCOL) == 24);
static_assert(offsetof(BOARD_HASH_PROTOCOL, HashElements) == 16);
