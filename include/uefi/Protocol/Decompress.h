// EFI Decompress protocol: the standard's own compression (EFI_STANDARD_COMPRESSION sections).
// The stream is a 32-bit compressed size, the 32-bit original size, then the compressed bits.
// GetInfo reads the header and tells the caller how much destination and scratch memory to give
// Decompress; the decoder itself allocates nothing.
#pragma once

#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gEfiDecompressProtocolGuid = {
    0xD8117CFE, 0x94A6, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_DECOMPRESS_PROTOCOL;

// EFI_INVALID_PARAMETER when the header is not there or names more compressed data than Source holds.
typedef EFI_STATUS(EFIAPI* EFI_DECOMPRESS_GET_INFO)(EFI_DECOMPRESS_PROTOCOL* This, VOID* Source, UINT32 SourceSize,
                                                    UINT32* DestinationSize, UINT32* ScratchSize);
// EFI_INVALID_PARAMETER when the stream is corrupt or a buffer is smaller than GetInfo asked for.
typedef EFI_STATUS(EFIAPI* EFI_DECOMPRESS_DECOMPRESS)(EFI_DECOMPRESS_PROTOCOL* This, VOID* Source, UINT32 SourceSize,
                                                      VOID* Destination, UINT32 DestinationSize, VOID* Scratch,
                                                      UINT32 ScratchSize);

struct EFI_DECOMPRESS_PROTOCOL {
  EFI_DECOMPRESS_GET_INFO GetInfo;
  EFI_DECOMPRESS_DECOMPRESS Decompress;
};
static_assert(sizeof(EFI_DECOMPRESS_PROTOCOL) == 16);
