// The nesting of scopes in the model's form packages: for an op, the scopes around it up to a
// given outer one, from an index of each package's scopes built on its first use, so that the
// condition state of a control costs the depth of its nesting rather than a walk of its form.
//
// Package copies live until the parsed tables are freed, which forgets the index with them; code
// that frees or replaces a package copy on its own calls FreeScopeIndex. Ops that lie in none of
// the packages (a copy) are walked from the outer op, bounded by the op.
#pragma once

#include "uefi/UefiBase.h"

// The scopes that hold Op, from the one Outer opens inward: Scopes[0] is Outer, the last one the
// innermost scope around Op; at most Capacity of the outermost are written, *Depth counts them
// all. EFI_NOT_FOUND when Outer's scope does not hold Op (or Outer opens none).
EFI_STATUS GetEnclosingScopes(const UINT8* Outer, const UINT8* Op, const UINT8** Scopes, UINTN Capacity, UINTN* Depth);
// Whether Scope's scope holds Op.
BOOLEAN ScopeHolds(const UINT8* Scope, const UINT8* Op);
// Forgets the index of every package (the packages go, or the driver's teardown).
VOID FreeScopeIndex();
