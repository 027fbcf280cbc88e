// The Driver Health protocol: the health of the controllers a driver manages, the messages that
// explain it, and the repair of those that need one.
#pragma once

#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gEfiDriverHealthProtocolGuid = {
    0x2A534210, 0x9280, 0x41D8, {0xAE, 0x79, 0xCA, 0xDA, 0x01, 0xA2, 0xB1, 0x27}};

enum EFI_DRIVER_HEALTH_STATUS : UINT32 {
  EfiDriverHealthStatusHealthy = 0,
  EfiDriverHealthStatusRepairRequired = 1,
  EfiDriverHealthStatusConfigurationRequired = 2,
  EfiDriverHealthStatusFailed = 3,
  EfiDriverHealthStatusReconnectRequired = 4,
  EfiDriverHealthStatusRebootRequired = 5,
};

// One message; a list ends with a null HiiHandle.
struct EFI_DRIVER_HEALTH_HII_MESSAGE {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
  UINT64 MessageCode;
};
static_assert(sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE) == 24);
static_assert(offsetof(EFI_DRIVER_HEALTH_HII_MESSAGE, MessageCode) == 16);

struct EFI_DRIVER_HEALTH_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_DRIVER_HEALTH_REPAIR_NOTIFY)(IN UINTN Value, IN UINTN Limit);
// ControllerHandle null: the driver's health over every controller it manages. *MessageList, when
// asked for, is a new pool array the caller frees (null when there is no message).
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_HEALTH_GET_HEALTH_STATUS)(
    IN EFI_DRIVER_HEALTH_PROTOCOL* This, IN EFI_HANDLE ControllerHandle OPTIONAL, IN EFI_HANDLE ChildHandle OPTIONAL,
    OUT EFI_DRIVER_HEALTH_STATUS* HealthStatus, OUT EFI_DRIVER_HEALTH_HII_MESSAGE** MessageList OPTIONAL,
    OUT EFI_HII_HANDLE* FormHiiHandle OPTIONAL);
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_HEALTH_REPAIR)(IN EFI_DRIVER_HEALTH_PROTOCOL* This,
                                                     IN EFI_HANDLE ControllerHandle, IN EFI_HANDLE ChildHandle OPTIONAL,
                                                     IN EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify OPTIONAL);

struct EFI_DRIVER_HEALTH_PROTOCOL {
  EFI_DRIVER_HEALTH_GET_HEALTH_STATUS GetHealthStatus;
  EFI_DRIVER_HEALTH_REPAIR Repair;
};
static_assert(sizeof(EFI_DRIVER_HEALTH_PROTOCOL) == 16);
