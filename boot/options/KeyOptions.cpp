// The hot-key table of the Key#### options.
#include "boot/options/KeyOptions.h"

#include <cstring>

#include "ByteReader.h"
#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "uefi/Guids.h"

// Keeps the table of key combinations that each start a boot option. A load empties the table,
// sets the key bit in "BootOptionSupport", then walks the variable names and passes those of the
// Key#### form through a parser and a CRC check before appending them. The array grows in steps
// and is cut to its count at the end. HotKeyTable is the shared state and its array can move, so a
// pointer into it must not be held across an append, a shrink or a reset.
HotKeyTableRecord HotKeyTable = {nullptr, 0, 0};

namespace {

constexpr UINTN kKeyNameSize = 16;  // "Key####" with its terminator, in bytes
constexpr UINT32 kBootOptionSupportKey = 0x00000001;
constexpr UINT32 kRuntimeAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// KeyData bits and the shift-state bits each stands for (right and left key of a pair).
struct ShiftBit {
  UINT32 KeyDataBit;
  UINT32 ShiftState;
};
constexpr ShiftBit kShiftBits[] = {
    {1u << 8, 0x003},   // shift
    {1u << 9, 0x00C},   // control
    {1u << 10, 0x030},  // alt
    {1u << 11, 0x0C0},  // logo
    {1u << 12, 0x100},  // menu
    {1u << 13, 0x200},  // system request
};
constexpr UINT32 kInputKeyCountShift = 30;

// The result is TRUE for each name, so a bad key option has no say in what happens to the names
// after it. MetaiMatch ignores case, which lets the lowercase pattern accept Key00AF too.
BOOLEAN AddKeyName(const CHAR16* Name, UINTN NameSize, VOID* Context) {
  static constexpr CHAR16 kKeyPattern[] = u"Key[0-9a-f][0-9a-f][0-9a-f][0-9a-f]";
  auto* collation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL*>(Context);
  if (NameSize == kKeyNameSize &&
      collation->MetaiMatch(collation, const_cast<CHAR16*>(Name), const_cast<CHAR16*>(kKeyPattern))) {
    AddHotKeyOption(Name);
  }
  return TRUE;
}

}  // namespace

BOOLEAN ParseKeyOption(const UINT8* Data, UINTN Size, HotKeyEntry* Entry, UINT32* BootOptionCrc) {
  if (Data == nullptr || Size < kKeyOptionHeaderSize) return FALSE;
  UINT32 keyData = ReadU32(Data);
  UINTN keys = keyData >> kInputKeyCountShift;
  // The size must cover the declared keys before one is read. KeyData 0x40000200 declares one key
  // (top two bits 01), so 10 + 4 = 14 bytes are needed; its bit 9 makes the shift state 0x80000000
  // | 0x00C = 0x8000000C.
  if (Size - kKeyOptionHeaderSize < keys * kKeyOptionKeySize) return FALSE;
  HotKeyEntry entry = {0, 0, kHotKeyShiftStateValid, ReadU16(Data + 8)};
  for (const ShiftBit& bit : kShiftBits) {
    if ((keyData & bit.KeyDataBit) != 0) entry.ShiftState |= bit.ShiftState;
  }
  for (UINTN k = keys; k > 0; k--) {
    const UINT8* key = Data + kKeyOptionHeaderSize + (k - 1) * kKeyOptionKeySize;
    entry.ScanCode |= ReadU16(key);
    entry.UnicodeChar |= ReadU16(key + 2);
  }
  // Both outputs are optional and stay untouched when parsing fails.
  if (Entry != nullptr) *Entry = entry;
  if (BootOptionCrc != nullptr) *BootOptionCrc = ReadU32(Data + 4);
  return TRUE;
}

BOOLEAN AddHotKeyOption(const CHAR16* Name) {
  // Room is made before the variable is read, so the append at the end needs no check of its own.
  if (HotKeyTable.Count == HotKeyTable.Capacity) {
    VOID* grown = ReallocateBuffer(HotKeyTable.Entries, HotKeyTable.Capacity * sizeof(HotKeyEntry),
                                   (HotKeyTable.Capacity + kHotKeyTableStep) * sizeof(HotKeyEntry));
    if (grown == nullptr) return TRUE;
    HotKeyTable.Entries = static_cast<HotKeyEntry*>(grown);
    HotKeyTable.Capacity += kHotKeyTableStep;
  }
  UINTN size = 0;
  UINT8* data = static_cast<UINT8*>(GetVariableAllocated(Name, &gEfiGlobalVariableGuid, nullptr, &size));
  HotKeyEntry entry;
  UINT32 expectedCrc = 0;
  if (data == nullptr) return TRUE;
  if (!ParseKeyOption(data, size, &entry, &expectedCrc)) {
    FreePoolAndClear(&data);
    return FALSE;
  }
  FreePoolAndClear(&data);

  CHAR16 optionName[16];
  FormatWideString(optionName, 16, u"Boot%04X", static_cast<UINT64>(entry.BootOption));
  UINTN optionSize = 0;
  UINT8* option = static_cast<UINT8*>(GetVariableAllocated(optionName, &gEfiGlobalVariableGuid, nullptr, &optionSize));
  if (option == nullptr) return TRUE;
  UINT32 crc = 0;
  // The CRC covers the option's stored bytes in full, so an option changed since the key was bound
  // no longer answers to it.
  EFI_STATUS status = PlatformServices.BootServices->CalculateCrc32(option, optionSize, &crc);
  FreePoolAndClear(&option);
  if (EFI_ERROR(status) || crc == 0 || crc != expectedCrc) return TRUE;
  HotKeyTable.Entries[HotKeyTable.Count++] = entry;
  return TRUE;
}

VOID LoadHotKeyOptions() {
  EmptyHotKeyTable();

  UINT32 attributes = 0;
  UINT32 support = 0;
  UINTN size = 0;
  UINT8* stored =
      static_cast<UINT8*>(GetVariableAllocated(u"BootOptionSupport", &gEfiGlobalVariableGuid, &attributes, &size));
  if (stored != nullptr) {
    // A stored value shorter than four bytes leaves the upper bytes 0, and a longer one is cut.
    // Its own attributes serve for the write below, since SetVariable refuses an existing variable
    // under different ones.
    memcpy(&support, stored, size < sizeof support ? size : sizeof support);
  } else {
    attributes = kRuntimeAttributes;
  }
  FreePoolAndClear(&stored);
  support |= kBootOptionSupportKey;
  PlatformServices.RuntimeServices->SetVariable(u"BootOptionSupport", &gEfiGlobalVariableGuid, attributes,
                                                sizeof support, &support);

  EFI_UNICODE_COLLATION_PROTOCOL* collation = nullptr;
  if (!EFI_ERROR(LocateUnicodeCollation(&collation))) EnumerateVariableNames(AddKeyName, collation);
  ShrinkHotKeyTable();
}

VOID EmptyHotKeyTable() {
  FreePoolAndClear(&HotKeyTable.Entries);
  HotKeyTable.Count = HotKeyTable.Capacity = 0;
}

VOID ShrinkHotKeyTable() {
  if (HotKeyTable.Count == HotKeyTable.Capacity) return;
  if (HotKeyTable.Count == 0) {
    EmptyHotKeyTable();
    return;
  }
  VOID* shrunk = ReallocateBuffer(HotKeyTable.Entries, HotKeyTable.Capacity * sizeof(HotKeyEntry),
                                  HotKeyTable.Count * sizeof(HotKeyEntry));
  // A failed shrink leaves the larger array and its capacity in force, which is still a valid
  // table.
  if (shrunk == nullptr) return;
  HotKeyTable.Entries = static_cast<HotKeyEntry*>(shrunk);
  HotKeyTable.Capacity = HotKeyTable.Count;
}

VOID ResetKeyOptionState() { EmptyHotKeyTable(); }
