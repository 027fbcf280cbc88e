// What the tests of the string, memo and password controls add to the text test host: the
// driver's own strings, a string package of a form driver, a small variable table whose
// variables live in the hosted variable store, and question ops at fixed addresses.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "SetupDataLayout.h"
#include "uefi/HiiPackages.h"

namespace stringhost {

// Variable indexes of the table that InstallVariables makes.
constexpr UINT32 kPasswordVariable = 5;  // QAVKROSetup, 81 bytes
constexpr UINT32 kDiskVariable = 6;      // 146 bytes
constexpr UINT32 kFormVariable = 9;      // a form driver's 96 bytes
constexpr UINT32 kVariableCount = 10;

// Registers the driver's own string package list (the build's) as DriverHiiHandle.
void InstallDriverStrings();
// Registers en-US strings of a form driver (for Driver's handle when given, whose Config Access
// then answers the questions' callbacks); returns its package list handle.
EFI_HII_HANDLE InstallFormStrings(const std::vector<std::pair<EFI_STRING_ID, std::u16string>>& strings,
                                  EFI_HANDLE Driver = nullptr);
// The en-US text of a string of a package list; "?" when it has none.
std::u16string StringText(EFI_HII_HANDLE handle, EFI_STRING_ID id);

// The variable table and an empty value cache over it; every variable exists in the store, zeroed.
void InstallVariables();
// The variable's bytes in the hosted variable store.
std::vector<UINT8> StoredBytes(UINT32 index);
// Writes bytes into the store (and drops the cached copy, so the next read takes them).
void StoreBytes(UINT32 index, UINTN offset, const std::vector<UINT8>& bytes);
// Writes the cached value of the variable to the store, as a save does.
void SaveCachedVariable(UINT32 index);
// The cached bytes of the variable.
std::vector<UINT8> CachedBytes(UINT32 index);

// The callback that the text front end installs on string and password controls: the value in
// the cookie goes into the value cache, encoded for the password variables.
VOID EFIAPI StoreFromCookie(VOID* Context, VOID* Object, VOID* Cookie);

// A record for a question op, complete, of the given control type.
SetupControlRecord RecordFor(UINT8* op, UINT16 type, UINT32 variable, UINT64 handle, UINT32 flags = 0);

// Question ops; each lives in a buffer of its own for the rest of the test.
UINT8* StringOp(EFI_STRING_ID prompt, UINT8 minSize, UINT8 maxSize, UINT16 offset, UINT8 flags = 0);
UINT8* PasswordOp(EFI_STRING_ID prompt, UINT16 minSize, UINT16 maxSize, UINT16 offset);
UINT8* SubtitleOp(EFI_STRING_ID prompt);
void FreeOps();
// Frees the host's own buffers (the question ops and the variable table), which the driver's
// tables point into until its teardown: call after texthost::Stop.
void Cleanup();

}  // namespace stringhost
