// GUIDed section extraction (PI): one protocol instance per section definition GUID, installed
// under that GUID. ExtractSection takes a whole GUID_DEFINED section (its own size says how long
// it is) and hands back a pool buffer of the section stream it encapsulates, which the caller
// frees.
#pragma once

#include "uefi/UefiBase.h"

struct EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL;

// EFI_INVALID_PARAMETER for a section that is not this instance's, EFI_OUT_OF_RESOURCES when the
// output cannot be allocated; EFI_VOLUME_CORRUPTED for data that does not decode.
typedef EFI_STATUS(EFIAPI* EFI_EXTRACT_GUIDED_SECTION)(const EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* This,
                                                       const VOID* InputSection, VOID** OutputBuffer, UINTN* OutputSize,
                                                       UINT32* AuthenticationStatus);

struct EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL {
  EFI_EXTRACT_GUIDED_SECTION ExtractSection;
};
static_assert(sizeof(EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL) == 8);
