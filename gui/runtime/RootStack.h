// The hit-test roots a graphical session replaces: the input dispatcher keeps its current root and
// the roots it replaced here. Each setup session pushes the root it replaces when it installs its
// page layer and pops it back when it ends, so repeated sessions never grow the stack; the stack
// holds a reference on every root it keeps, so a root cannot die while it waits here.
#pragma once

#include "gui/tree/GuiObject.h"
#include "uefi/UefiBase.h"

class CControl;

class CRootStack : public GuiObject {
 public:
  CRootStack() = default;
  ~CRootStack();
  // EFI_OUT_OF_RESOURCES when the stack cannot grow; the root is kept (referenced) otherwise. A
  // null root is kept as "no root".
  EFI_STATUS Push(CControl* Root);
  // The root pushed last, handed to the caller with the stack's reference (null when the stack is
  // empty, or for a pushed null); the caller releases it when done.
  CControl* Pop();
  UINT32 Count() const { return Used; }
  // Releases every kept root.
  VOID Clear();
  // A root destroyed whatever its count: its entries become "no root", with no release.
  VOID Forget(const CControl* Root);

 private:
  CControl** Entries = nullptr;
  UINT32 Used = 0;
  UINT32 Capacity = 0;
};
