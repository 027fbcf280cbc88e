// The reader of the firmware's NVRAM record format: a packed variable store of "NVAR" records
// back to back from its start and a table of GUIDs growing down from its end. The platform's
// defaults stores ("StdDefaults", "MfgDefaults") hold one such store each.
//
// Record (little-endian): signature "NVAR"; 16-bit size of the whole record; 24-bit offset to the
// next version of the same variable (0xFFFFFF none); flags; then, unless the record is data only,
// the GUID (16 bytes inline, or a one-byte index into the GUID table) and the NUL-terminated name
// (ASCII or UTF-16); then the data; with flag 0x10 an extended trailer whose first byte holds the
// extended flags and whose last two bytes hold its own size.
//
// Store bytes come from outside the driver: a record counts as valid only when every part of it
// lies inside it and inside the store (its GUID index inside the store, its name terminated before
// its trailer, a trailer that fits after the name), so nothing read through a valid record leaves
// the store.
#pragma once

#include "uefi/UefiBase.h"

constexpr UINT32 kNvarSignature = 0x5241564E;  // "NVAR"
constexpr UINTN kNvarHeaderSize = 10;
constexpr UINT32 kNvarNoNextVersion = 0xFFFFFF;

constexpr UINT8 kNvarFlagValid = 0x80;
constexpr UINT8 kNvarFlagExtendedTrailer = 0x10;
constexpr UINT8 kNvarFlagDataOnly = 0x08;
constexpr UINT8 kNvarFlagGuidInline = 0x04;
constexpr UINT8 kNvarFlagAsciiName = 0x02;
constexpr UINT8 kNvarExtendedFlagChecksum = 0x01;

// One store in memory. Offsets count from Base.
struct NvarStore {
  const UINT8* Base;
  UINTN Size;
  UINTN GuidTableEnd;  // offset of GUID index 0 (Size - 16); index k lies 16 x k bytes below it
  UINTN StoreEnd;      // where the records end: Size, or the start offset of an empty store
  UINTN FirstRecord;   // offset of the first valid record
};

// Sets up a descriptor whose Base and Size are already filled: the GUID table end, the store end
// and the first record, searched from Start. Without a valid record at or after Start, and with
// an invalid record at Start, the store is empty (its end is Start).
VOID InitVarStore(NvarStore* Store, UINTN Start);

// Whether the record at Record is valid: signature, flags, size and next-version offset within
// the store, every part inside the record, and the checksum where one is carried.
BOOLEAN IsValidVarRecord(const UINT8* Record, const NvarStore* Store);

// The first (next) valid record flagged valid and not data only; invalid records are stepped over
// by their size, and a size that cannot be stepped by ends the walk (null).
const UINT8* FirstVarRecord(const NvarStore* Store);
const UINT8* NextVarRecord(const UINT8* Record, const NvarStore* Store);

// Whether a record with a name holds that variable: its GUID (inline or from the table) and its
// name compared unit by unit, terminators included (an ASCII name byte against a UTF-16 unit).
// *NameLength (optional) receives the record's name bytes with the terminator.
BOOLEAN VarRecordMatches(const UINT8* Record, const CHAR16* Name, const EFI_GUID* Guid, UINTN* NameLength,
                         const NvarStore* Store);
// The first record of the walk that matches, or null.
const UINT8* FindVarRecord(const CHAR16* Name, const EFI_GUID* Guid, UINTN* NameLength, const NvarStore* Store);

// The current value of the variable whose first record is Record: its version chain is followed
// while the records are valid, and the last valid one holds the value. Its data's address, with
// *DataSize its bytes; null when Record itself is not valid. A record with a name has its data
// after its own name.
const UINT8* FindNewestVarRecord(const UINT8* Record, UINTN* DataSize, const NvarStore* Store);

// GetVariable's rules over the store: EFI_INVALID_PARAMETER for a null name, GUID or size, or a
// null buffer with a non-zero size; EFI_NOT_FOUND; EFI_BUFFER_TOO_SMALL with the size needed;
// otherwise the data is copied and *Size set.
EFI_STATUS GetVarFromStore(const CHAR16* Name, const EFI_GUID* Guid, UINTN* Size, VOID* Buffer, const NvarStore* Store);
