// The cache's order variables: "BootOrder" (index 7), "DriverOrder" (index 23) and
// "LegacyDevOrder" (index 8). Their values name boot and driver options and legacy devices, so
// what the cache does with them (mark the disabled positions, turn a choice into a new order,
// write them back, find the legacy group being edited again) belongs to the layer that keeps the
// option lists, which fills this table at driver start. Until then every member is neutral: no
// marks, no conversion, no save (EFI_UNSUPPORTED), no group, no move (EFI_UNSUPPORTED).
#pragma once

#include "uefi/UefiBase.h"

struct VariableCacheEntry;
struct SetupControlRecord;

// ---- the "LegacyDevOrder" layout ----------------------------------------------------------------
// Groups back to back, each {32-bit BBS device type, 16-bit length L = 2 + 2n, n 16-bit entries
// (low byte the BBS table index, high byte 0xFF = disabled)}; the next group starts L + 4 bytes on.
// "LegacyDevOrder"'s GUID.
inline constexpr EFI_GUID gLegacyDevOrderGuid = {
    0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52}};
constexpr UINTN kLegacyGroupTypeSize = 4;    // bytes before the length
constexpr UINTN kLegacyGroupHeaderSize = 6;  // type and length; the entries follow
constexpr UINT16 kLegacyEntryDisabledBits = 0xFF00;

// Whether Index is one of the three order variables.
BOOLEAN IsOrderVariable(UINT32 Index);

struct OrderVariableOperations {
  // After the cache is built: the entries that are not active become the list's marker.
  VOID (*MarkDisabledEntries)(UINT32 Index, VariableCacheEntry* Entry);
  // The bytes a UI write of choice Value at *Offset stores (as ConvertSpecialValue gives them).
  EFI_STATUS (*ConvertChoice)(UINT32 Index, UINT16 Value, UINTN* Offset, UINTN* Width, UINT8** Converted);
  // The save walk's writer: the cached order back into its UEFI variables; the first failure.
  EFI_STATUS (*Save)(UINT32 Index, VariableCacheEntry* Entry);
  // Loading defaults into the cached "LegacyDevOrder": Default's device order over the cached groups.
  VOID (*LoadLegacyDefault)(VariableCacheEntry* Cached, const VariableCacheEntry* Default);
  // The legacy group being edited, kept across a rebuild of the cache: its option number
  // (0xFFFF for none), and the group found again by that number.
  UINT16 (*RememberEditedGroup)();
  VOID (*RestoreEditedGroup)(UINT16 Number);
  // Whether the group being edited is still a boot option (it is looked up again).
  BOOLEAN (*RefindEditedGroup)();
  // + (Up) or - on the order position Control stands for: the entry to store there, the one
  // before or after it, or the entry itself (an end, a disabled position, a disabled neighbour).
  // EFI_INVALID_PARAMETER for a position outside the order, EFI_NOT_FOUND without one.
  EFI_STATUS (*AdjacentEntry)(UINT32 Index, const SetupControlRecord* Control, BOOLEAN Up, UINT16* Value);
};

extern OrderVariableOperations OrderVariables;

// Every member back to its neutral default (the driver's teardown).
VOID ResetOrderVariables();
