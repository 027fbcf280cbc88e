// The two defaults sets: the manufacturing defaults (ManufacturingDefaults) and the standard,
// optimized defaults (StandardDefaults), each a variable set of the value cache with one full
// value per setup variable. Each is built in three layers: the values in storage, then the
// defaults the forms declare (the two default slots of every control), then the platform's
// defaults store of that set, a UEFI variable holding an NVRAM record store (NvarStore.h).
//
// A defaults store never brings a password: bytes 0..79 of variable 5 (the two password fields)
// are never taken from a store.
#pragma once

#include "SetupGuids.h"
#include "engine/values/NvarStore.h"
#include "engine/values/VariableCache.h"
#include "uefi/UefiBase.h"

// The platform's defaults stores, both of the GUID gDefaultsStoreVariableGuid (SetupGuids.h).
inline constexpr CHAR16 kStandardDefaultsStoreName[] = u"StdDefaults";
inline constexpr CHAR16 kManufacturingDefaultsStoreName[] = u"MfgDefaults";

// Builds both sets anew (sets built before are freed): every variable's stored value, the default
// slots of the controls of every live page (variables 1, 7 and 8, controls without a width or a
// question op left out), then "StdDefaults" over the standard set and "MfgDefaults" over the
// manufacturing set. A missing or damaged store leaves its set as the first two layers made it.
// EFI_OUT_OF_RESOURCES when a set cannot be allocated (neither set is left then).
EFI_STATUS LoadDefaultSets();

// Overlays variable Index's value from the store onto Entry: a store value longer than the entry
// replaces it, a shorter one is copied over its first bytes. Variable 5's password fields (bytes
// 0..79) keep the entry's bytes, zero where the entry has none. Nothing changes when the store
// has no value for the variable.
VOID ApplyStoreDefault(UINT32 Index, const NvarStore* Store, VariableCacheEntry* Entry);
