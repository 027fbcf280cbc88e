// The setup variables and their value cache: every setup value belongs to a variable named by
// its index in VariableTable. Reads and writes go to UEFI variables (the engine's variables) or to
// HII configuration routing (other drivers' varstores); the UI edits the cached bytes, and the
// save actions write them back through WriteVariableByIndex.
//
// A variable set is an array of {buffer, size} entries, one per variable index. Sets made here
// remember their entry count just before their first entry, so that every access is checked
// against the set it touches; make sets with AllocateVariableSet and free them with
// FreeVariableSet. The entries of variables 5 and 6 (passwords, disk security) are wiped before
// their buffers are freed.
#pragma once

#include "SetupDataLayout.h"
#include "engine/base/DriverState.h"
#include "uefi/UefiBase.h"

struct VariableCacheEntry {
  UINT8* Buffer;
  UINT64 Size;
};
static_assert(offsetof(VariableCacheEntry, Size) == 8);
static_assert(sizeof(VariableCacheEntry) == 16);

// ---- variable flags and fixed indexes ----------------------------------------------------------

constexpr UINT32 kVariableFlagNeverWritten = 0x02;  // a write does nothing (and reports success)
constexpr UINT32 kVariableFlagCacheOnly = 0x04;     // read from the cache only, never from storage

constexpr UINT32 kVarSetupRecord = 0;
constexpr UINT32 kVarPlatformLang = 1;  // ASCII code with its NUL; a LanguageTable row to the UI
constexpr UINT32 kVarTimeout = 2;
constexpr UINT32 kVarUserDefaults = 3;
constexpr UINT32 kVarPageLinks = 4;
constexpr UINT32 kVarPasswords = 5;  // QAVKROSetup
constexpr UINT32 kVarDiskSecurity = 6;
constexpr UINT32 kVarBootOrder = 7;
constexpr UINT32 kVarLegacyDevOrder = 8;
constexpr UINT32 kVarDeleteBootOption = 9;
constexpr UINT32 kVarBootOptionCount = 11;
constexpr UINT32 kVarBootMenuItemCount = 12;
constexpr UINT32 kVarLegacyGroupDeviceCount = 15;
constexpr UINT32 kVarFormsetPageCount = 18;
constexpr UINT32 kVarDriverOptionCount = 22;
constexpr UINT32 kVarDriverOrder = 23;
constexpr UINT32 kVarDeleteDriverOption = 25;

// QAVKROSetup: two 40-byte password fields, then the quiet-boot mode byte.
constexpr UINTN kPasswordFieldSize = 40;
constexpr UINTN kPasswordRecordSize = 81;

// The varstore id of the 16-bit variable into which the save writes 1 when a reset is pending.
constexpr UINT32 kResetFlagVarStoreId = 0xF017;

constexpr UINTN kCacheRead = 0;
constexpr UINTN kCacheWrite = 1;

// ---- state -------------------------------------------------------------------------------------

// The values being edited; null until BuildVariableCache.
extern VariableCacheEntry* VariableCache;
// The values as last read from storage: the source of every cache rebuild.
extern VariableCacheEntry* StoredVariableImages;
extern UINT32 StoredVariableImageCount;
// The two defaults sets (LoadDefaultSets, engine/values/DefaultsSets.h).
extern VariableCacheEntry* ManufacturingDefaults;
extern VariableCacheEntry* StandardDefaults;

// Set by SetCachedValue for every variable but the exempt ones.
extern UINT8 ModifiedFlag;
// The machine is to be reset when setup ends (the save and defaults actions set it).
extern UINT8 ResetPendingFlag;

// The boot phase (boot/options/BootManager.h): while it is 4 or less every cache rebuild reads storage anew.

// ---- variable sets -----------------------------------------------------------------------------

// A zero-filled set of Count entries; null when out of memory.
VariableCacheEntry* AllocateVariableSet(UINTN Count);
// Entries of a set made by AllocateVariableSet; 0 for null.
UINTN VariableSetCount(const VariableCacheEntry* Set);
// Frees every entry buffer (entries 5 and 6 wiped first) and the set; clears *Set.
VOID FreeVariableSet(VariableCacheEntry** Set);
// Grows or shrinks the set to Count entries; new entries are empty, entries cut off are freed.
// EFI_OUT_OF_RESOURCES leaves the set as it was. A null set stays null.
EFI_STATUS ResizeVariableSet(VariableCacheEntry** Set, UINTN Count);
// Resizes the value cache, both defaults sets and the entry snapshot to Count entries: what the
// forms model calls when it packs a variable table of another count. Sets that do not exist stay
// absent; an unchanged count touches nothing.
EFI_STATUS ResizeVariableCaches(UINTN Count);
// Frees the value cache, the stored images, both defaults sets and the entry snapshot.
VOID FreeVariableCaches();
// Frees every variable set and clears the flags (the driver's teardown).
VOID ResetVariableCacheState();

// ---- storage -----------------------------------------------------------------------------------

// Flag 0x1000 (an EFI varstore) or index 1..15, 22..25 or 47..54: read and written with
// Get/SetVariable; every other variable goes through HII configuration routing.
BOOLEAN IsEngineVariable(UINT32 Index, const SetupVariableRecord* Record);

// The variable's value in a new buffer (*Size its bytes), or null with *Size 0. Flag 0x04 reads
// the cache entry only. Engine variables take the attributes that storage reports (7 when the
// record has none).
UINT8* ReadVariableByIndex(UINT32 Index, UINTN* Size);
// Writes Size bytes; flag 0x02 writes nothing. After a success the cache entry is reloaded.
// EFI_INVALID_PARAMETER for a null buffer or an index not below the count.
EFI_STATUS WriteVariableByIndex(UINT32 Index, const VOID* Buffer, UINTN Size);

// *Array: a new set copied from the stored images, which are read anew when there are none,
// when their count is not the variable count, or while BootPhase is 4 or less.
EFI_STATUS ReadAllVariables(VariableCacheEntry** Array);
// Frees every stored image; the count becomes 0.
VOID FreeStoredVariableImages();

// Rebuilds *Cache from storage (an existing cache and the stored images are released first).
// Entries storage does not give take the initial set's value (optional). The orders then show
// their disabled positions as markers: inactive, unhidden boot (driver) options and disabled
// legacy devices. EFI_NOT_FOUND for an empty or missing variable table; EFI_OUT_OF_RESOURCES
// when an initial value could not be copied (the other entries are still built).
EFI_STATUS BuildVariableCache(VariableCacheEntry** Cache, const VariableCacheEntry* InitialSet);

// ---- cached bytes ------------------------------------------------------------------------------

// Reads (kCacheRead) or writes (kCacheWrite) Width bytes at Offset of entry Index of Array. A
// read pads with zeros past the value's end; a write grows the entry (zero-filled, old bytes
// kept). An empty entry is loaded from storage first; EFI_INVALID_PARAMETER when it cannot be,
// for an index outside the set or the variable table, a null buffer or a zero width.
EFI_STATUS AccessCachedBytes(UINTN Mode, VariableCacheEntry* Array, UINT32 Index, UINTN Offset, UINTN Width,
                             VOID* Buffer);
// Reads from the standard defaults when asked or when there is no cache, else from the cache.
// Variable 1 comes back as the 16-bit LanguageTable row of the cached code, when one matches.
EFI_STATUS GetCachedValue(UINT32 Index, UINTN Offset, UINTN Width, VOID* Buffer, BOOLEAN UseStandardDefaults);
// Writes into the cache, after the conversion of variable 1 (row -> code, written to storage at
// once) and of the orders 7, 23 and 8. Every index but 4, 9..15, 17..20, 22 and 24..30 runs
// HOOK_AFTER_VALUE_CHANGE and sets ModifiedFlag.
EFI_STATUS SetCachedValue(UINT32 Index, UINTN Offset, UINTN Width, const VOID* Buffer);
// The conversion and the cache write only.
EFI_STATUS SetCachedValueQuiet(UINT32 Index, UINTN Offset, UINTN Width, const VOID* Buffer);

// The bytes a UI write of Value (Width bytes at Offset) stores: *Converted a new buffer, *Offset
// and *Width what it covers. EFI_UNSUPPORTED for variable 0, EFI_INVALID_PARAMETER for variables
// without a conversion and for a language row outside the table.
EFI_STATUS ConvertSpecialValue(UINT32 Index, UINTN* Offset, UINTN* Width, const VOID* Value, UINT8** Converted);
// Variable 1 read from Array: when its code is a LanguageTable row, Width bytes of Buffer become
// that row as a 16-bit value; otherwise the bytes stay. Always EFI_SUCCESS.
EFI_STATUS LanguageIndexFromCache(const VariableCacheEntry* Array, UINT32 Index, UINTN Width, VOID* Buffer);

// The new order of cached variable Index (the boot or driver order, whose disabled positions hold
// Marker) after the UI wrote option number Value at position *Offset / 2: disable a position (the
// marker goes last), pick an option onto a disabled position (it becomes the last enabled entry,
// or replaces the first marker when it was not in the order), or swap two options. *NewOrder: a
// copy of the whole cached order with the edit, *Offset 0, *Width its bytes (at most *Width on
// entry and the cached size). Cases the markers leave undefined give the order unchanged.
// EFI_NOT_FOUND without a cached order.
EFI_STATUS EditCachedOrder(UINT32 Index, UINT16 Marker, UINT16 Value, UINTN* Offset, UINTN* Width, UINT8** NewOrder);

// ---- reloads and copies ------------------------------------------------------------------------

// Reads variable Index anew into Entry; a failed read leaves the entry as it was.
EFI_STATUS ReloadCacheEntry(VariableCacheEntry* Entry, UINT32 Index);
// Builds the cache when there is none, then reloads its entry Index.
EFI_STATUS ReloadCachedVariable(UINT32 Index);
// A copy of the cached value: min(*Size, cached size) bytes, the whole value for *Size 0; null
// without a cache. An entry without a buffer gives a zero-filled buffer and *Size 0.
UINT8* CopyCachedVariable(UINT32 Index, UINTN* Size);
// The cached copy, or the value read from storage when there is none.
UINT8* GetCachedOrStoredVariable(UINT32 Index, UINTN* Size);
// The first variable record whose varstore id is 0xF017 (its index in *Index), or null.
SetupVariableRecord* FindResetFlagVariable(UINT32* Index);

// ---- passwords ---------------------------------------------------------------------------------

// Variable 5: the cached copy when the table has it and it is exactly 81 bytes, else read from
// storage. *Buffer is a new buffer (null, *Size 0, when there is none); the caller wipes it.
VOID GetQAVKROSetupData(UINT8** Buffer, UINTN* Size);
// Bit 0: the first password field of variable 5 is set; bit 1: the second. 0 when variable 5 is
// missing or not 81 bytes.
UINT32 GetInstalledPasswords();
// An empty text is returned itself; otherwise a new ByteSize-byte copy of the text, encoded by
// HOOK_ENCODE_PASSWORD. Null when out of memory.
CHAR16* EncodePasswordCopy(CHAR16* Text, UINTN ByteSize);

// ---- before a boot -----------------------------------------------------------------------------

// Run before a boot when variable 5 is shorter than its 81 bytes (the setup has never written the
// setup variables): the forms are parsed, their FORM_OPEN callbacks run, the default orders and
// the cache are built with the standard defaults, the RETRIEVE callbacks run, and variable 5 is
// written at its full size (its bytes kept, zeros after them) and reloaded into both defaults
// sets. The stored images are freed in every case. The status of the step that failed.
EFI_STATUS RefreshVariablesBeforeBoot();

// ---- defaults of new pages ---------------------------------------------------------------------

// Writes the two default slots of every control of the page (variables 1, 7 and 8, controls
// without a width or a question op, and questions without a varstore left out) into the defaults
// sets, and the standard slot also into the cache for variables above HighestOldIndex. FALSE when
// a write failed.
BOOLEAN ApplyPageDefaults(const SetupPageRecord* Page, UINT32 HighestOldIndex);
