// Driver health: the lines of the driver-health page (one per health driver, then one per
// controller and child of the chosen driver), the action a controller's state calls for (its
// messages, a repair, its configuration, a reconnect, a reboot), the health check of a boot device
// whose image does not load, and the text of a device path.
#pragma once

#include "engine/base/DevicePathUtil.h"
#include "uefi/DevicePath.h"
#include "uefi/Protocol/DriverHealth.h"
#include "uefi/UefiBase.h"

// One controller (Child null) or child of the chosen driver, in report order.
struct HealthControllerNode {
  EFI_HANDLE Controller;
  EFI_HANDLE Child;
  EFI_DRIVER_HEALTH_STATUS Status;
  HealthControllerNode* Next;
};

extern HealthControllerNode* HealthControllerList;
extern EFI_HANDLE CurrentHealthDriver;
extern EFI_DRIVER_HEALTH_PROTOCOL* CurrentHealthProtocol;

// Frees the list and forgets the chosen driver (the driver's teardown).
VOID ResetDriverHealthState();

// The status word of a health state ("Healthy" ... "Reboot Required"); "" for another value.
const CHAR16* HealthStatusWord(UINT32 Status);
// A new line "name     status" for the n-th health driver (the name alone when its status cannot
// be read); null past the last one.
CHAR16* GetDriverHealthName(UINTN Index);
// Makes the n-th health driver current, lists its controllers and children and writes their
// count to "DrvHealthCtrlCnt"; the status of that write.
EFI_STATUS RebuildDriverHealthList(UINTN Index);
// The n-th node of the list, or null.
HealthControllerNode* GetHealthControllerNode(UINTN Index);
// A new line "name     status" for a node, its status read again; null when it cannot be read.
CHAR16* GetControllerHealthName(HealthControllerNode* Node);
// The texts of the first 16 messages in one "Driver Health" box (nothing when none has a text).
VOID ShowHealthMessages(const EFI_DRIVER_HEALTH_HII_MESSAGE* Messages);
// What the n-th node's state calls for: messages (healthy, failed), a repair and its messages,
// the configuration messages and form, a reconnect or a reboot after the user confirms. Control
// is the SetupControlRecord of the page's line: a configuration form becomes its destination page
// (and a sub-page of the control's page); null links nothing.
VOID RunDriverHealthAction(VOID* Control, UINTN Index);
// The health driver that manages the device (through the open-protocol entries of its handles,
// each handle looked at once), or null.
EFI_HANDLE FindHealthDriverOfDevice(EFI_HANDLE Device, EFI_DRIVER_HEALTH_PROTOCOL** Health);
// EFI_SUCCESS when the device's driver reports it healthy (after a repair if needed), else
// EFI_UNSUPPORTED or the failing status.
EFI_STATUS CheckDeviceHealth(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// The device path as text, at most 512 characters, each node bounded by its own length; a path
// that does not end within Limit bytes, or holds a node shorter than its header, gives "".
CHAR16* FormatDevicePathText(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit = MAX_UINTN);
