// The demo board's storage and boot devices: its controllers and disks, what their volumes hold when
// first made, and the boot options its firmware writes on the first boot of an empty variable
// store.
//
//   PciRoot(0)/Pci(0x11,0x0)            SATA (AHCI) controller
//     /Sata(0x0,0xFFFF,0x0)             fixed SSD: GPT, EFI system partition "os-disk" with the OS
//                                       loader \EFI\TESTOS\LOADER.EFI, and a data partition
//     /Sata(0x1,0xFFFF,0x0)             fixed HDD: GPT, EFI system partition "broken-disk" whose
//                                       \EFI\BOOT\BOOTX64.EFI fails to boot
//     /Sata(0x2,0xFFFF,0x0)             optical drive with a disc: El Torito image "cdrom"
//   PciRoot(0)/Pci(0x1,0x2)/Pci(0x0,0x0)/NVMe(0x1,...)   NVMe SSD: GPT, one partition, no file system
//   PciRoot(0)/Pci(0x10,0x0)/USB(0x3,0x0)                removable USB stick: MBR, one partition
//                                                        "usb-stick" with \EFI\BOOT\BOOTX64.EFI
//
// First-boot options (when the store holds no BootOrder and no Boot####): Boot0000 the OS loader
// (a short-form hard-drive path, as an OS installer writes it), Boot0001 the USB stick (a USB WWID
// short form), Boot0002 the failing disk's removable-media file (a full path), Boot0003 the NVMe
// disk (a full path without a file); BootOrder 0000, 0001, 0002, 0003; Key0000: F12 boots Boot0001.
#pragma once

#include <cstdint>
#include <string>

#include "uefi/UefiBase.h"

namespace board {

// Adds the board's PCI functions and disks, installs the storage drivers and makes the volumes'
// host folders from the build's defaults where they do not exist yet, or where an earlier boot's
// copy was cut short (each is copied under volumes/NAME.copying and renamed when whole).
void InstallBootDevices();
// Writes the first-boot options when the variable store has no BootOrder and no Boot####.
void SeedBootOptions();

// The defaults the build made (tools/scriptedimage from board/BootVolumes.txt).
std::string DefaultVolumesPath();

// For tests: the next copy of a volume's defaults stops after writing that many bytes, as a full
// disk would.
void FailNextVolumeCopy(uintmax_t bytesWritten);

// What tests of the board look for.
namespace devices {

inline constexpr EFI_GUID kOsDiskGuid = {0x5B1F4C2A, 0x3D8E, 0x4A71, {0x9C, 0x05, 0x6E, 0x2B, 0x71, 0xD4, 0x8A, 0x10}};
inline constexpr EFI_GUID kOsDiskEspGuid = {
    0x8E2D6A41, 0x7C3B, 0x4F95, {0xA1, 0x6E, 0x2D, 0x90, 0x5B, 0x3C, 0x71, 0xE4}};
inline constexpr EFI_GUID kOsDiskDataGuid = {
    0x2C91B7E5, 0x04DA, 0x4E63, {0x8B, 0x7F, 0x13, 0xA6, 0xC5, 0x29, 0xE0, 0x5D}};
inline constexpr EFI_GUID kBrokenDiskGuid = {
    0x71A3E9D0, 0x5F2C, 0x4B8A, {0x96, 0x3D, 0x4E, 0x1B, 0xA7, 0x58, 0x02, 0xC6}};
inline constexpr EFI_GUID kBrokenDiskEspGuid = {
    0xC4B8125F, 0x9A6D, 0x43E0, {0xB2, 0x17, 0x8F, 0x3E, 0x6C, 0x95, 0xD1, 0x2A}};
inline constexpr EFI_GUID kNvmeDiskGuid = {
    0x0E6D3B92, 0xA14F, 0x4C58, {0x87, 0xE2, 0x5A, 0x0C, 0x39, 0xB6, 0x4F, 0x71}};
inline constexpr EFI_GUID kNvmeDataGuid = {
    0x9F5A2C13, 0x6B8E, 0x4D07, {0xAC, 0x41, 0x27, 0xD9, 0x6E, 0x08, 0xB3, 0x5F}};

constexpr uint64_t kEspStart = 2048;
constexpr uint64_t kEspBlocks = 1048576;  // 512 MiB of 512-byte blocks

constexpr uint16_t kUsbVendorId = 0xF0E5;
constexpr uint16_t kUsbProductId = 0x5701;
inline constexpr char16_t kUsbSerial[] = u"0123456789AB";
constexpr uint32_t kUsbDiskSignature = 0x5EED0B07;
constexpr uint64_t kNvmeEui64 = 0x0011223344556677ULL;

inline constexpr char kUsbVolume[] = "usb-stick";
inline constexpr char kOsVolume[] = "os-disk";
inline constexpr char kBrokenVolume[] = "broken-disk";
inline constexpr char kCdVolume[] = "cdrom";

}  // namespace devices
}  // namespace board
