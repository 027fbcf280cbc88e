// Disk Info: what a disk controller's driver knows of one of its disks (inquiry and identify
// data, sense data, and the channel and device of the disk on its controller).
#pragma once

#include "uefi/UefiSpec.h"

inline constexpr EFI_GUID gEfiDiskInfoProtocolGuid = {
    0xD432A67F, 0x14DC, 0x484B, {0xB3, 0xBB, 0x3F, 0x02, 0x91, 0x84, 0x93, 0x27}};

struct EFI_DISK_INFO_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_DISK_INFO_INQUIRY)(IN EFI_DISK_INFO_PROTOCOL* This, IN OUT VOID* InquiryData,
                                                  IN OUT UINT32* InquiryDataSize);
typedef EFI_STATUS(EFIAPI* EFI_DISK_INFO_IDENTIFY)(IN EFI_DISK_INFO_PROTOCOL* This, IN OUT VOID* IdentifyData,
                                                   IN OUT UINT32* IdentifyDataSize);
typedef EFI_STATUS(EFIAPI* EFI_DISK_INFO_SENSE_DATA)(IN EFI_DISK_INFO_PROTOCOL* This, IN OUT VOID* SenseData,
                                                     IN OUT UINT32* SenseDataSize, OUT UINT8* SenseDataNumber);
// The disk's channel (an AHCI port) and its device on that channel (0 master, 1 slave).
typedef EFI_STATUS(EFIAPI* EFI_DISK_INFO_WHICH_IDE)(IN EFI_DISK_INFO_PROTOCOL* This, OUT UINT32* IdeChannel,
                                                    OUT UINT32* IdeDevice);

struct EFI_DISK_INFO_PROTOCOL {
  EFI_GUID Interface;  // the kind of controller (IDE, AHCI, NVMe, USB ...)
  EFI_DISK_INFO_INQUIRY Inquiry;
  EFI_DISK_INFO_IDENTIFY Identify;
  EFI_DISK_INFO_SENSE_DATA SenseData;
  EFI_DISK_INFO_WHICH_IDE WhichIde;
};
static_assert(offsetof(EFI_DISK_INFO_PROTOCOL, WhichIde) == 40);
static_assert(sizeof(EFI_DISK_INFO_PROTOCOL) == 48);
