// The board firmware's hard-disk security interface: one instance per ATA disk handle, with the
// ATA security feature set behind it. Every member takes the interface first.
#pragma once

#include "uefi/UefiBase.h"

// ---- hard-disk security: one instance per ATA disk handle ----------------------------------------
inline constexpr EFI_GUID gDiskSecurityProtocolGuid = {
    0xF4F63529, 0x281E, 0x4040, {0xA3, 0x13, 0xC1, 0xD6, 0x76, 0x63, 0x84, 0xBE}};
// Installed (a null interface) on each disk handle that gets the security interface: the arrival the
// setup driver watches.
inline constexpr EFI_GUID gDiskSecurityArrivalGuid = {
    0xAD77AE29, 0x4C20, 0x4FDD, {0x85, 0x04, 0x81, 0x76, 0x61, 0x9B, 0x67, 0x6A}};
constexpr UINTN kAtaPasswordBytes = 33;  // 32 ASCII characters and a zero
constexpr UINT16 kAtaSecuritySupported = 0x01;
constexpr UINT16 kAtaSecurityEnabled = 0x02;
constexpr UINT16 kAtaSecurityLocked = 0x04;
constexpr UINT16 kAtaSecurityFrozen = 0x08;
constexpr UINT16 kAtaSecurityCountExpired = 0x10;
constexpr UINT32 kDiskFlagMasterUsable = 1u << 16;  // the master password may unlock
constexpr UINT32 kDiskFlagHighSecurity = 1u << 17;
constexpr UINT32 kDiskBusIdeCompatible = 1;
constexpr UINT32 kDiskBusByModel = 2;
constexpr UINTN kAtaModelChars = 40;
struct DISK_SECURITY_PROTOCOL;
typedef EFI_STATUS(EFIAPI* DISK_SECURITY_GET_STATUS)(DISK_SECURITY_PROTOCOL* This, UINT16* Status);
typedef EFI_STATUS(EFIAPI* DISK_SECURITY_SET_PASSWORD)(DISK_SECURITY_PROTOCOL* This, UINT16 Master,
                                                       const UINT8* Password, UINT16 Revision);
typedef EFI_STATUS(EFIAPI* DISK_SECURITY_PASSWORD_COMMAND)(DISK_SECURITY_PROTOCOL* This, UINT16 Master,
                                                           const UINT8* Password);
typedef EFI_STATUS(EFIAPI* DISK_SECURITY_FREEZE)(DISK_SECURITY_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* DISK_SECURITY_GET_FLAGS)(DISK_SECURITY_PROTOCOL* This, UINT32* Flags);
typedef EFI_STATUS(EFIAPI* DISK_SECURITY_RESERVED)(DISK_SECURITY_PROTOCOL* This);
struct DISK_SECURITY_PROTOCOL {
  DISK_SECURITY_GET_STATUS GetStatus;              // 0: the ATA security status word
  DISK_SECURITY_SET_PASSWORD SetPassword;          // 1
  DISK_SECURITY_PASSWORD_COMMAND Unlock;           // 2
  DISK_SECURITY_PASSWORD_COMMAND DisablePassword;  // 3
  DISK_SECURITY_FREEZE FreezeLock;                 // 4
  DISK_SECURITY_RESERVED Reserved5;                // 5
  DISK_SECURITY_GET_FLAGS GetPasswordFlags;        // 6
  DISK_SECURITY_RESERVED Reserved7;                // 7
  UINT32 BusKind;                                  // 64
  UINT32 Reserved;
  VOID* DeviceCountAddress;     // 72: where the setup driver keeps its count of security disks
  VOID* DevicesAddress;         // 80: and its list
  CHAR8 Model[kAtaModelChars];  // 88: the identify data's model field, blank-padded
};
static_assert(offsetof(DISK_SECURITY_PROTOCOL, BusKind) == 64);
static_assert(offsetof(DISK_SECURITY_PROTOCOL, DeviceCountAddress) == 72);
static_assert(offsetof(DISK_SECURITY_PROTOCOL, DevicesAddress) == 80);
static_assert(offsetof(DISK_SECURITY_PROTOCOL, Model) == 88);
