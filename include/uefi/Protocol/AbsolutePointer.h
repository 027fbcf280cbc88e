// Absolute Pointer: a touch screen or tablet that reports positions within a fixed range.
#pragma once

#include "uefi/UefiSpec.h"

// A driver installs EFI_ABSOLUTE_POINTER_PROTOCOL under this GUID, and callers locate it by the
// same value, so it must match the published one exactly.
inline constexpr EFI_GUID gEfiAbsolutePointerProtocolGuid = {
    0x8D59D32B, 0xC655, 0x4AE9, {0x9B, 0x15, 0xF2, 0x59, 0x04, 0x99, 0x2A, 0x43}};

constexpr UINT32 EFI_ABSP_TOUCH_ACTIVE = 0x00000001;
constexpr UINT32 EFI_ABS_ALT_ACTIVE = 0x00000002;

struct EFI_ABSOLUTE_POINTER_PROTOCOL;

// Each axis runs from its minimum to its maximum, which need not start at 0, so a caller scales a
// reading by the span. With MinX 0 and MaxX 4095, a CurrentX of 2048 lies about halfway across.
struct EFI_ABSOLUTE_POINTER_MODE {
  UINT64 AbsoluteMinX;
  UINT64 AbsoluteMinY;
  UINT64 AbsoluteMinZ;
  UINT64 AbsoluteMaxX;
  UINT64 AbsoluteMaxY;
  UINT64 AbsoluteMaxZ;
  UINT32 Attributes;
};

struct EFI_ABSOLUTE_POINTER_STATE {
  UINT64 CurrentX;
  UINT64 CurrentY;
  UINT64 CurrentZ;
  UINT32 ActiveButtons;
};

typedef EFI_STATUS(EFIAPI* EFI_ABSOLUTE_POINTER_RESET)(IN EFI_ABSOLUTE_POINTER_PROTOCOL* This,
                                                       IN BOOLEAN ExtendedVerification);
// EFI_NOT_READY when the state did not change since the last call.
typedef EFI_STATUS(EFIAPI* EFI_ABSOLUTE_POINTER_GET_STATE)(IN EFI_ABSOLUTE_POINTER_PROTOCOL* This,
                                                           OUT EFI_ABSOLUTE_POINTER_STATE* State);

struct EFI_ABSOLUTE_POINTER_PROTOCOL {
  EFI_ABSOLUTE_POINTER_RESET Reset;
  EFI_ABSOLUTE_POINTER_GET_STATE GetState;
  EFI_EVENT WaitForInput;
  EFI_ABSOLUTE_POINTER_MODE* Mode;
};
static_assert(offsetof(EFI_ABSOLUTE_POINTER_PROTOCOL, Mode) == 24);
// Three 8-byte positions and the 4-byte ActiveButtons make 28 bytes, which 8-byte alignment rounds
// up to 32.
static_assert(sizeof(EFI_ABSOLUTE_POINTER_STATE) == 32);
