// What the widget library takes from the graphical setup above it: the board's drawing component
// through the graphics-output bridge, the message box, the current page shown again and the role
// of an element's data record. The graphical setup fills the members at the driver's start; until
// then each gives the neutral answer (no component, nothing shown, no role) and the driver's
// teardown puts the neutral members back.
#pragma once

#include "uefi/UefiBase.h"

struct UiElementNode;

struct WidgetSetupSeams {
  // The component is there (the bridge installs it on its first call); false: none.
  BOOLEAN(EFIAPI* InstallGopBridge)();
  EFI_STATUS(EFIAPI* StartGopBridge)();
  VOID(EFIAPI* StopGopBridge)();
  // The bridge's screen widget holds the pointer.
  BOOLEAN(EFIAPI* GopBridgeHoldsPointer)();
  // Switched on by its own toggle; its surface is shown.
  BOOLEAN(EFIAPI* GopBridgeSwitchedOn)();
  BOOLEAN(EFIAPI* GopBridgeShown)();
  // 1 numeric, 3 full.
  VOID(EFIAPI* SetGopBridgeInputMode)(UINT32 Mode);
  VOID(EFIAPI* RaiseGopBridgeSurface)();
  // The message box of two of the driver's strings; the result (0 for Ok or Yes).
  UINT8(EFIAPI* ShowMessageBox)(UINT16 TitleId, UINT16 TextId, UINT8 BoxType);
  // The current page again with this element focused.
  VOID(EFIAPI* ShowElementTree)(UiElementNode* Focus);
  // The sub-kind (role) of the element's data record; 0 without one.
  UINT32(EFIAPI* GetElementSubKind)(UiElementNode* Node);
};

extern WidgetSetupSeams gWidgetSetupSeams;

// The neutral members back (the driver's teardown).
VOID ResetWidgetSetupSeams();
