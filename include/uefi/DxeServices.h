// The DXE Services Table (a configuration table of the system table, gEfiDxeServicesTableGuid):
// the dispatcher services. The memory and I/O space services stand as untyped slots.
#pragma once

#include "uefi/UefiSpec.h"

typedef EFI_STATUS(EFIAPI* EFI_DISPATCH)(VOID);
typedef EFI_STATUS(EFIAPI* EFI_SCHEDULE)(IN EFI_HANDLE FirmwareVolumeHandle, IN const EFI_GUID* FileName);
typedef EFI_STATUS(EFIAPI* EFI_TRUST)(IN EFI_HANDLE FirmwareVolumeHandle, IN const EFI_GUID* FileName);
typedef EFI_STATUS(EFIAPI* EFI_PROCESS_FIRMWARE_VOLUME)(IN const VOID* FirmwareVolumeHeader, IN UINTN Size,
                                                        OUT EFI_HANDLE* FirmwareVolumeHandle);

constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535f455844ULL;  // "DXE_SERV"

struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Global coherency domain: memory space
  VOID* AddMemorySpace;
  VOID* AllocateMemorySpace;
  VOID* FreeMemorySpace;
  VOID* RemoveMemorySpace;
  VOID* GetMemorySpaceDescriptor;
  VOID* SetMemorySpaceAttributes;
  VOID* GetMemorySpaceMap;
  // I/O space
  VOID* AddIoSpace;
  VOID* AllocateIoSpace;
  VOID* FreeIoSpace;
  VOID* RemoveIoSpace;
  VOID* GetIoSpaceDescriptor;
  VOID* GetIoSpaceMap;

  // Dispatcher
  EFI_DISPATCH Dispatch;
  EFI_SCHEDULE Schedule;
  EFI_TRUST Trust;
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;

  VOID* SetMemorySpaceCapabilities;
};
static_assert(offsetof(EFI_DXE_SERVICES, Dispatch) == 24 + 13 * 8);
static_assert(offsetof(EFI_DXE_SERVICES, ProcessFirmwareVolume) == 24 + 16 * 8);
