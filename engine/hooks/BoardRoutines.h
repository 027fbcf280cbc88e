// Small hardware-facing routines that the engine and its board hooks share: the processor
// signature, whether a storage controller is an add-on one, the check of a signature-list
// buffer, and the two members of HOOK_BEFORE_SETUP_RESET (the ATA command to flagged disks and
// the CMOS flag).
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/UefiBase.h"

// ---- processor ---------------------------------------------------------------------------------

constexpr UINT32 kCpuidExtendedSignature = 0x80000001;  // EAX: signature, EBX bits 28..31: package type
constexpr UINT8 kCpuGenerationUnknown = 255;

// The processor generation 1..5 of the board's signature table (masked signature and package
// type 2), or kCpuGenerationUnknown.
UINT8 GetCpuGeneration();
// Whether (signature & 0x00FF0FF0) is 0x00800F80.
BOOLEAN CpuMatches800F80();

// ---- storage controllers -----------------------------------------------------------------------

// Whether the PCI function behind the path is a SATA (01/06) or NVMe (01/08) controller that is
// not one of the chipset's own SATA functions at device 0 function 1. False when the path has no
// PCI I/O handle or its location cannot be read.
BOOLEAN IsNonChipsetStorageController(EFI_DEVICE_PATH_PROTOCOL* DevicePath);

// ---- signature lists ---------------------------------------------------------------------------

constexpr UINTN kSignatureListHeaderSize = 28;
constexpr UINT32 kSignatureListMinSize = 45;
constexpr UINT32 kSignatureListMaxSize = 0x20000;

// The fixed head of an EFI_SIGNATURE_LIST.
struct SignatureListHeader {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
};
static_assert(offsetof(SignatureListHeader, SignatureListSize) == 16);
static_assert(offsetof(SignatureListHeader, SignatureSize) == 24);
static_assert(sizeof(SignatureListHeader) == kSignatureListHeaderSize);

// Walks the signature lists of the buffer while the next one fits. Each must have an accepted
// certificate type, a size from 45 to 0x20000, no signature header and a non-zero signature size;
// its signatures are counted in SignatureSize steps, a partial last one included. Success after
// at least one list with none rejected; EFI_SECURITY_VIOLATION otherwise (a null buffer, a size
// above 0x20000, a rejected list: *Count untouched; no list that fits: *Count = 0). Bytes after
// the last list that fits are ignored. Count is optional.
EFI_STATUS ValidateSignatureLists(const VOID* Buffer, UINTN Size, UINTN* Count);

// ---- storage device list (board firmware protocol) ---------------------------------------------
//
// Known only by positions: the interface holds at kStorageListHeadOffset the head link of a
// circular list of device records and at kStorageListSendOffset the member that sends a command
// block to a device. A link's first 64 bits point to the next link; a device record starts
// kStorageDeviceLinkOffset bytes before its link.

inline constexpr EFI_GUID gStorageDeviceListProtocolGuid = {
    0xB2FA4764, 0x3B6E, 0x43D3, {0x91, 0xDF, 0x87, 0xD1, 0x5A, 0x3E, 0x56, 0x68}};

constexpr UINTN kStorageListHeadOffset = 88;
constexpr UINTN kStorageListSendOffset = 176;
constexpr UINTN kStorageDeviceLinkOffset = 920;
constexpr UINTN kStorageDevicePortOffset = 187;     // 16-bit, 0xFFFF: no device
constexpr UINTN kStorageDeviceStateOffset = 191;    // byte, bit 0x40: present
constexpr UINTN kStorageDeviceFeatureOffset = 291;  // 16-bit flags
constexpr UINT16 kStorageNoDevice = 0xFFFF;
constexpr UINT8 kStorageDevicePresent = 0x40;
constexpr UINT16 kStorageFeatureSupported = 0x02;
constexpr UINT16 kStorageFeatureOff = 0x04;

typedef EFI_STATUS(EFIAPI* STORAGE_LIST_SEND_COMMAND)(VOID* Device, VOID* CommandBlock);

// The ATA command block the list's send member takes.
constexpr UINTN kAtaCommandBlockSize = 49;
constexpr UINTN kAtaBlockFeatures = 12;
constexpr UINTN kAtaBlockSectorCount = 14;  // 16-bit
constexpr UINTN kAtaBlockCommand = 23;

// ---- members of HOOK_BEFORE_SETUP_RESET --------------------------------------------------------

// Sends SET FEATURES (0xEF) subcommand 0x90 count 6, which turns software settings preservation
// off, to every present device of every storage device list whose flags say the feature is
// supported and not yet off. Results are ignored; returns 0.
UINTN EFIAPI SendAtaSspDisable();
// Clears bit 1 of CMOS byte 0x84 (upper bank, ports 0x72/0x73). Returns 0.
UINTN EFIAPI ClearCmosFlag84Bit1();
