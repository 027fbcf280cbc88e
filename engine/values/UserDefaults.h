// The user defaults: the user's own saved set of values, kept as one record in variable 3 and
// copied back into the value cache on request.
//
// Variable 3 holds a 32-bit record count, then the records one after another, each a 102-byte head
// {32-bit variable index, 16-bit data size, the variable's GUID, its UTF-16 name in 40 units,
// NUL-terminated and zero-filled} and the cached value. Variables 3, 4, 7, 8, 11 and 12 are never
// saved, nor a value over 65,535 bytes.
//
// The password fields never enter the record: bytes 0..79 of variable 5 and 18..145 of variable 6
// are saved as zeros, and a restore keeps the cache's own bytes there. Variable 3 can be written by
// the operating system, so the restore reads every count, head, name and size with bounds.
#pragma once

#include "uefi/UefiBase.h"

constexpr UINTN kUserDefaultsCountSize = 4;
constexpr UINTN kUserDefaultsHeadIndex = 0;
constexpr UINTN kUserDefaultsHeadDataSize = 4;
constexpr UINTN kUserDefaultsHeadGuid = 6;
constexpr UINTN kUserDefaultsHeadName = 22;
constexpr UINTN kUserDefaultsHeadSize = 102;
constexpr UINTN kUserDefaultsNameChars = 40;
static_assert(kUserDefaultsHeadName + 2 * kUserDefaultsNameChars == kUserDefaultsHeadSize);

// Whether variable Index is ever put into the record (or restored from it).
BOOLEAN IsUserDefaultsVariable(UINT32 Index);

// Replaces cache entry 3 by a record of every cached value but the excluded ones, in index order,
// and writes it as variable 3 (which reloads entry 3 from storage). Nothing without a cache.
VOID SaveUserDefaults();

// Copies each value of the record in cache entry 3 into the cache: into the variable of the
// record's index when that variable has the record's GUID, name and exactly its cached size,
// else into the first variable of the same GUID, name and declared size; a record without such a
// variable is skipped. Then HOOK_AFTER_RESTORE_USER_DEFAULTS runs and a reset is pending. Nothing
// at all happens when entry 3 is empty.
VOID RestoreUserDefaults();
