// The engine's own small runtime: pool memory, formatted UTF-16 printing, integer text, byte
// comparison, device-path size and copy, variable reads, configuration-table and HOB look-ups,
// status-code reporting and the controller-name look-up.
//
// Every routine that returns a buffer returns a fresh pool buffer; the caller frees it with
// FreePoolAndClear on the variable that holds it.
#pragma once

#include <cstdarg>

#include "uefi/DevicePath.h"
#include "uefi/Protocol/StatusCode.h"
#include "uefi/UefiSpec.h"

constexpr UINTN MAX_UINTN = ~static_cast<UINTN>(0);

// ---- pool memory -------------------------------------------------------------------------------

// Boot-services data pool through EngineServices; contents undefined. Null when out of memory.
VOID* AllocateBuffer(UINTN Size);
// AllocateBuffer, then zero-filled.
VOID* AllocateZeroedBuffer(UINTN Size);
// Frees *Variable through PlatformServices and clears it; nothing when either pointer is null,
// so a second call on the same variable is harmless.
VOID FreePoolAndClear(VOID** Variable);
template <typename T>
inline VOID FreePoolAndClear(T** Variable) {
  if (Variable == nullptr || *Variable == nullptr) return;
  VOID* raw = const_cast<VOID*>(static_cast<const VOID*>(*Variable));
  FreePoolAndClear(&raw);
  *Variable = nullptr;
}
// New zero-filled buffer of NewSize holding the first min(OldSize, NewSize) bytes of Old; Old is
// freed. Null on a failed allocation, and then Old stays allocated.
VOID* ReallocateBuffer(VOID* Old, UINTN OldSize, UINTN NewSize);
// Overwrites Size bytes with zeros in a way the compiler keeps even when the buffer is freed or
// goes out of scope right after: every password, key and digest is cleared with it. Null is
// accepted.
VOID SecureZeroMem(VOID* Buffer, UINTN Size);

// ---- status names ------------------------------------------------------------------------------

// The ASCII name of a status, or null for a value that has none.
const CHAR8* StatusToName(EFI_STATUS Status);
// The member of a method table that a class does not provide.
EFI_STATUS EFIAPI ReturnUnsupported();

// ---- formatted printing ------------------------------------------------------------------------
//
// Directives: %% %s %S %a %c %g %G %r %d %i %x %X %p, an 'l' prefix for 64-bit integers, a '0'
// flag and a width (digits or '*'). Every argument occupies one 64-bit slot: pass integers as
// 64-bit values (UINT64/INT64/UINTN) and pointers as pointers. A null string or GUID prints
// "(null)". An unknown conversion letter is copied as text and consumes no argument.

// Writes at most Size characters including the NUL (always written when Size > 0); returns the
// characters written before the NUL, or -1 for a null buffer or format.
INTN FormatWideString(CHAR16* Buffer, UINTN Size, const CHAR16* Format, ...);
// Same, with no size limit: the caller guarantees room.
INTN FormatWideStringUnbounded(CHAR16* Buffer, const CHAR16* Format, ...);
// The formatter itself; MAX_UINTN as the size means no limit.
INTN FormatWideStringV(CHAR16* Buffer, UINTN Size, const CHAR16* Format, va_list Arguments);

// ---- numbers -----------------------------------------------------------------------------------

// Writes the digits of Value into Scratch (at least 24 bytes) least significant first and returns
// the address of the last one written; the caller copies backwards down to Scratch. Radix 10 or
// 16 (any other is taken as 10); digits above 9 are lower-case. A negative value in radix 10 is its magnitude followed by '-'; in radix 16 it
// is the 64-bit two's complement when Is64Bit is set, else its low 32 bits.
CHAR8* IntegerToText(INT64 Value, CHAR8* Scratch, UINTN Radix, BOOLEAN Is64Bit);
// Skips blanks and tabs, one optional '-', one optional '+', then reads decimal digits up to the
// first other character; clamps to the 32-bit range. *End (optional) receives the stop position.
INT32 WideTextToInt(const CHAR16* Text, const CHAR16** End);
// 0 when equal, otherwise the difference of the first differing bytes.
INTN CompareBytes(const VOID* A, const VOID* B, UINTN Length);

// ---- device paths ------------------------------------------------------------------------------
//
// Walks end at the end-entire node. A node of type 0 or shorter than 4 bytes is malformed and
// ends the walk too; so does a node that would cross Limit, where the caller knows the length.

// Size including the 4-byte end node; 0 for a null path. A walk ended by a malformed node gives
// the size of the nodes before it, without an end node.
UINTN DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit = MAX_UINTN);
// Size of the well-formed nodes before the end node (or before the malformed node).
UINTN DevicePathBodySize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit = MAX_UINTN);
// New path: Path without its end node, Node, and an end-entire node. A null node gives a copy of
// Path; a null path gives Node and the end node. Null on a failed allocation.
EFI_DEVICE_PATH_PROTOCOL* AppendNodeToDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                                 const EFI_DEVICE_PATH_PROTOCOL* Node);
// New copy of the path; a path ended by a malformed node is copied up to it and given an end
// node. Null for a null path or a failed allocation.
EFI_DEVICE_PATH_PROTOCOL* CopyDevicePathBuffer(const EFI_DEVICE_PATH_PROTOCOL* Path);

// ---- variables, tables and HOBs ----------------------------------------------------------------

// GetVariable into *Buffer, growing it: a null *Buffer starts with size 0; on
// EFI_BUFFER_TOO_SMALL the old buffer is freed, one of the needed size allocated and the read
// repeated once.
EFI_STATUS GetVariableGrowing(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size, VOID** Buffer);
// The variable in a fresh zero-filled buffer of its size + 2 bytes (so that UTF-16 text in it is
// terminated); null when it cannot be read. *Attributes, when given, receives its attributes.
VOID* GetVariableAllocated(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size);
// The table of the system table's configuration-table entry with that GUID, or null.
VOID* FindConfigurationTable(const EFI_GUID* Guid);
// Moves *Hob to the next UEFI capsule HOB after it (never the given one); EFI_NOT_FOUND when the
// end of the list comes first.
EFI_STATUS NextCapsuleHob(VOID** Hob);

// ---- status codes ------------------------------------------------------------------------------

// Reports (Type, Value) with instance 0, no caller id and no data through the runtime status-code
// protocol, located once and kept. EFI_UNSUPPORTED once MarkPastBootServices was called.
EFI_STATUS SendStatusCode(UINT32 Type, UINT32 Value);
// The same with extended data (null: none).
EFI_STATUS SendStatusCodeWithData(UINT32 Type, UINT32 Value, EFI_STATUS_CODE_DATA* Data);
// The same with a StatusCodeVariableData naming the variable (Guid null: a zero GUID).
EFI_STATUS SendVariableStatusCode(UINT32 Type, UINT32 Value, const CHAR16* Name, const EFI_GUID* Guid);
// Called when boot services end; status codes are no longer sent after it.
VOID MarkPastBootServices();
// Forgets the located status-code protocol and the end of boot services (the driver's teardown).
VOID ResetStatusCodeState();

// ---- controller names --------------------------------------------------------------------------

// The name a driver that manages the controller (or, with a child, that made that child) gives
// it, in "en-US", "en" (Component Name 2) or "eng" (Component Name). *ChildMatched (optional) is
// set when the name came from a child's agent. EFI_NOT_FOUND when no driver answers.
EFI_STATUS GetControllerDisplayName(EFI_HANDLE Controller, EFI_HANDLE Child, CHAR16** Name, BOOLEAN* ChildMatched);
