// The scope index of the form packages.
#include "engine/ifr/ScopeIndex.h"

#include "engine/base/BaseLib.h"
#include "engine/base/NearSearch.h"
#include "engine/ifr/IfrExpression.h"
#include "engine/model/FormsetPackages.h"
#include "engine/model/QuestionAccess.h"
#include "uefi/HiiPackages.h"

namespace {

constexpr UINT32 kNoNode = 0xFFFFFFFF;
constexpr UINT32 kUnclosed = 0xFFFFFFFF;

// One op that opens a scope: its offset in the package, that of the END that closes it, and the
// node of the scope around it.
struct ScopeNode {
  UINT32 Offset;
  UINT32 Close;
  UINT32 Parent;
};

struct PackageScopes {
  const UINT8* Package;
  UINT32 Length;
  UINT32 Walked;     // ops from here on were not readable and are not indexed
  ScopeNode* Nodes;  // in the order of their ops
  UINT32 Count;
  UINTN OuterHint;  // where the last searches ended
  UINTN OpHint;
};

PackageScopes* Indexes = nullptr;
UINTN IndexCount = 0;

// The model's form package that holds Op, or null.
const UINT8* PackageOf(const UINT8* Op, UINT32* Length) {
  for (UINTN i = 0; Op != nullptr && FormsetPackageEntries != nullptr && i < FormsetPackageCount; i++) {
    const UINT8* package = FormsetPackageEntries[i].FormPackage;
    if (package == nullptr) continue;
    UINT32 length = HiiPackageLength(package);
    if (Op >= package && Op < package + length) {
      *Length = length;
      return package;
    }
  }
  return nullptr;
}

// Indexes the scopes of a package in one walk; FALSE when memory runs out.
BOOLEAN BuildScopes(const UINT8* Package, UINT32 Length, PackageScopes* Scopes) {
  const UINT8* end = Package + Length;
  const UINT8* first = Package + sizeof(EFI_HII_PACKAGE_HEADER);
  UINT32 count = 0;
  const UINT8* op = first;
  for (; IfrOpFits(op, end); op += IfrOpLength(op)) {
    if (op[0] != EFI_IFR_END_OP && IfrOpHasScope(op)) count++;
  }
  *Scopes = {Package, Length, static_cast<UINT32>(op - Package), nullptr, count, 0, 0};
  if (count == 0) return TRUE;
  Scopes->Nodes = static_cast<ScopeNode*>(AllocateBuffer(count * sizeof(ScopeNode)));
  auto* open = static_cast<UINT32*>(AllocateBuffer(count * sizeof(UINT32)));
  if (Scopes->Nodes == nullptr || open == nullptr) {
    FreePoolAndClear(&Scopes->Nodes);
    FreePoolAndClear(&open);
    return FALSE;
  }
  UINT32 depth = 0;
  UINT32 n = 0;
  for (op = first; IfrOpFits(op, end) && n <= count; op += IfrOpLength(op)) {
    UINT32 offset = static_cast<UINT32>(op - Package);
    if (op[0] == EFI_IFR_END_OP) {
      if (depth != 0) Scopes->Nodes[open[--depth]].Close = offset;
    } else if (IfrOpHasScope(op) && n < count) {
      Scopes->Nodes[n] = {offset, kUnclosed, depth != 0 ? open[depth - 1] : kNoNode};
      open[depth++] = n++;
    }
  }
  FreePoolAndClear(&open);
  return TRUE;
}

// The index of the package that holds Op, built on first use; null when Op lies in no package or
// the index cannot be made.
PackageScopes* ScopesOf(const UINT8* Op) {
  UINT32 length = 0;
  const UINT8* package = PackageOf(Op, &length);
  if (package == nullptr) return nullptr;
  for (UINTN i = 0; i < IndexCount; i++) {
    if (Indexes[i].Package == package && Indexes[i].Length == length) return &Indexes[i];
  }
  auto* grown = static_cast<PackageScopes*>(
      ReallocateBuffer(Indexes, IndexCount * sizeof(PackageScopes), (IndexCount + 1) * sizeof(PackageScopes)));
  if (grown == nullptr) return nullptr;
  Indexes = grown;
  if (!BuildScopes(package, length, &Indexes[IndexCount])) return nullptr;
  return &Indexes[IndexCount++];
}

// The first node whose op lies at or after Offset, searched from *Hint (which it updates).
UINT32 FirstNodeFrom(const PackageScopes* Scopes, UINT32 Offset, UINTN* Hint) {
  const ScopeNode* nodes = Scopes->Nodes;
  UINTN at = LowerBoundNear(Scopes->Count, *Hint, [&](UINTN i) { return nodes[i].Offset < Offset; });
  *Hint = at;
  return static_cast<UINT32>(at);
}

// The node whose op is at Offset, or kNoNode.
UINT32 NodeAt(PackageScopes* Scopes, UINT32 Offset) {
  UINT32 at = FirstNodeFrom(Scopes, Offset, &Scopes->OuterHint);
  return at < Scopes->Count && Scopes->Nodes[at].Offset == Offset ? at : kNoNode;
}

// The innermost scope that holds the op at Offset, or kNoNode.
UINT32 InnermostAround(PackageScopes* Scopes, UINT32 Offset) {
  UINT32 at = FirstNodeFrom(Scopes, Offset, &Scopes->OpHint);
  if (at == 0) return kNoNode;
  // The last scope opened before the op, or the nearest one around it that is still open there.
  UINT32 node = at - 1;
  while (node != kNoNode && Scopes->Nodes[node].Close <= Offset) node = Scopes->Nodes[node].Parent;
  return node;
}

// The walk for ops outside the packages: from Outer to Op, bounded by Op.
EFI_STATUS WalkToOp(const UINT8* Outer, const UINT8* Op, const UINT8** Scopes, UINTN Capacity, UINTN* Depth) {
  UINTN depth = 0;
  const UINT8* op = Outer;
  for (; op < Op; op += IfrOpLength(op)) {
    if (IfrOpLength(op) < 2) return EFI_NOT_FOUND;
    if (op[0] == EFI_IFR_END_OP) {
      if (depth == 0 || --depth == 0) return EFI_NOT_FOUND;  // Outer closed before Op
    } else if (IfrOpHasScope(op)) {
      if (depth < Capacity) Scopes[depth] = op;
      depth++;
    }
  }
  if (op != Op || depth == 0) return EFI_NOT_FOUND;
  *Depth = depth;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS GetEnclosingScopes(const UINT8* Outer, const UINT8* Op, const UINT8** Scopes, UINTN Capacity, UINTN* Depth) {
  if (Depth == nullptr || (Scopes == nullptr && Capacity != 0)) return EFI_INVALID_PARAMETER;
  *Depth = 0;
  if (Outer == nullptr || Op == nullptr || Op <= Outer || !IfrOpHasScope(Outer)) return EFI_NOT_FOUND;
  PackageScopes* scopes = ScopesOf(Outer);
  if (scopes == nullptr) {
    UINT32 length = 0;
    if (PackageOf(Outer, &length) != nullptr && PackageOf(Op, &length) != PackageOf(Outer, &length)) {
      return EFI_NOT_FOUND;
    }
    return WalkToOp(Outer, Op, Scopes, Capacity, Depth);
  }
  const UINT8* package = scopes->Package;
  if (Op >= package + scopes->Length) return EFI_NOT_FOUND;
  UINT32 outer = NodeAt(scopes, static_cast<UINT32>(Outer - package));
  UINT32 offset = static_cast<UINT32>(Op - package);
  if (outer == kNoNode || offset >= scopes->Walked) return EFI_NOT_FOUND;
  UINT32 inner = InnermostAround(scopes, offset);
  UINTN depth = 1;
  UINT32 node = inner;
  for (; node != kNoNode && node != outer; node = scopes->Nodes[node].Parent) depth++;
  if (node == kNoNode) return EFI_NOT_FOUND;
  // Outermost first: the innermost scope takes the last place.
  UINTN at = depth;
  for (node = inner;; node = scopes->Nodes[node].Parent) {
    at--;
    if (at < Capacity) Scopes[at] = package + scopes->Nodes[node].Offset;
    if (node == outer) break;
  }
  *Depth = depth;
  return EFI_SUCCESS;
}

BOOLEAN ScopeHolds(const UINT8* Scope, const UINT8* Op) {
  UINTN depth = 0;
  return !EFI_ERROR(GetEnclosingScopes(Scope, Op, nullptr, 0, &depth));
}

VOID FreeScopeIndex() {
  for (UINTN i = 0; i < IndexCount; i++) FreePoolAndClear(&Indexes[i].Nodes);
  FreePoolAndClear(&Indexes);
  IndexCount = 0;
}
