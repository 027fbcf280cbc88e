// Random number generator protocol: the list of algorithms the source offers, and random bytes
// from one of them (null: the source's default).
#pragma once

#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gEfiRngProtocolGuid = {
    0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}};
// Raw entropy, not passed through a deterministic generator.
inline constexpr EFI_GUID gEfiRngAlgorithmRawGuid = {
    0xE43176D7, 0xB6E8, 0x4827, {0xB7, 0x84, 0x7F, 0xFD, 0xC4, 0xB6, 0x85, 0x61}};

typedef EFI_GUID EFI_RNG_ALGORITHM;
struct EFI_RNG_PROTOCOL;

// *ListSize in bytes; EFI_BUFFER_TOO_SMALL with the need in *ListSize when the list does not fit.
typedef EFI_STATUS(EFIAPI* EFI_RNG_GET_INFO)(EFI_RNG_PROTOCOL* This, UINTN* RngAlgorithmListSize,
                                             EFI_RNG_ALGORITHM* RngAlgorithmList);
typedef EFI_STATUS(EFIAPI* EFI_RNG_GET_RNG)(EFI_RNG_PROTOCOL* This, EFI_RNG_ALGORITHM* RngAlgorithm,
                                            UINTN RngValueLength, UINT8* RngValue);

struct EFI_RNG_PROTOCOL {
  EFI_RNG_GET_INFO GetInfo;
  EFI_RNG_GET_RNG GetRNG;
};
static_assert(sizeof(EFI_RNG_PROTOCOL) == 16);
