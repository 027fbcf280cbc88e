// Disk I/O: byte-addressed reads and writes over a device's Block I/O, installed by the Disk I/O
// driver on every handle with Block I/O.
#pragma once

#include "uefi/UefiSpec.h"

constexpr UINT64 EFI_DISK_IO_PROTOCOL_REVISION = 0x00010000;

struct EFI_DISK_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_DISK_READ)(IN EFI_DISK_IO_PROTOCOL* This, IN UINT32 MediaId, IN UINT64 Offset,
                                          IN UINTN BufferSize, OUT VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_DISK_WRITE)(IN EFI_DISK_IO_PROTOCOL* This, IN UINT32 MediaId, IN UINT64 Offset,
                                           IN UINTN BufferSize, IN VOID* Buffer);

struct EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_DISK_READ ReadDisk;
  EFI_DISK_WRITE WriteDisk;
};
static_assert(sizeof(EFI_DISK_IO_PROTOCOL) == 24);
