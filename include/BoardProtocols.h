// The board firmware's own protocols that the POST screen and the boot path call: known only from
// their call sites, so each names the members those calls use; the others are reserved (the
// board answers them with EFI_UNSUPPORTED). Every member takes the interface first.
#pragma once

#include "uefi/UefiBase.h"

// ---- OEM badging: extra images drawn on the quiet-boot screen ------------------------------------
inline constexpr EFI_GUID gOemBadgingProtocolGuid = {
    0x170E13C0, 0xBF1B, 0x4218, {0x87, 0x1D, 0x2A, 0xBD, 0xC6, 0xF8, 0x87, 0xBC}};

enum OEM_BADGING_FORMAT : UINT32 { OemBadgingFormatBmp = 0, OemBadgingFormatJpeg = 1, OemBadgingFormatUnknown = 0xFF };

struct OEM_BADGING_PROTOCOL;
// The image of *Instance and the instance after it in *Instance; EFI_NOT_FOUND past the last one.
// *Image is a new pool buffer of *ImageSize bytes that the caller frees; *Alignment is one of the
// POST screen's alignment codes (0 at X, Y ... 8 centred), X and Y its offsets.
typedef EFI_STATUS(EFIAPI* OEM_BADGING_GET_IMAGE)(OEM_BADGING_PROTOCOL* This, UINT32* Instance, UINT32* Format,
                                                  UINT8** Image, UINTN* ImageSize, UINT32* Alignment, UINTN* X,
                                                  UINTN* Y);
struct OEM_BADGING_PROTOCOL {
  OEM_BADGING_GET_IMAGE GetImage;
};

// ---- board image: the picture boot flow 0x0B shows -----------------------------------------------
inline constexpr EFI_GUID gBoardImageProtocolGuid = {
    0x8FE545E5, 0xDCA9, 0x4D52, {0xBF, 0xCD, 0x8F, 0x13, 0xE7, 0x17, 0x01, 0x5F}};

struct BOARD_IMAGE_PROTOCOL;
// Called when the picture has been shown.
typedef EFI_STATUS(EFIAPI* BOARD_IMAGE_DONE)(BOARD_IMAGE_PROTOCOL* This);
// The picture: a whole BMP file (its header's file size is its size) that stays the protocol's,
// and where it goes.
typedef EFI_STATUS(EFIAPI* BOARD_IMAGE_GET)(BOARD_IMAGE_PROTOCOL* This, UINTN* X, UINTN* Y, UINT8** Image);
struct BOARD_IMAGE_PROTOCOL {
  BOARD_IMAGE_DONE Done;
  BOARD_IMAGE_GET GetImage;
};

// ---- reset request: a record, no members ----------------------------------------------------------
inline constexpr EFI_GUID gBoardResetRequestProtocolGuid = {
    0x6CECD5BB, 0x28B5, 0x479A, {0x95, 0x32, 0x69, 0x9B, 0x9A, 0x09, 0x12, 0xDE}};
struct BOARD_RESET_REQUEST {
  UINT8 Requested;
  UINT8 ResetType;  // EFI_RESET_TYPE; 0 cold
};
static_assert(sizeof(BOARD_RESET_REQUEST) == 2);

// ---- legacy-table placement: blocks copied into the legacy BIOS region ---------------------------
// The variable "Exitflag" of the same GUID suppresses the placement.
inline constexpr EFI_GUID gLegacyTablePlacementProtocolGuid = {
    0x01FA319E, 0xC36C, 0x4F19, {0x9D, 0x9D, 0xD0, 0x29, 0x0D, 0xBE, 0xE9, 0x28}};

struct LEGACY_TABLE_PLACEMENT_RECORD {
  UINT64 Address;  // where the copy lies
  UINT64 Size;
};
static_assert(sizeof(LEGACY_TABLE_PLACEMENT_RECORD) == 16);

struct LEGACY_TABLE_PLACEMENT_PROTOCOL;
typedef EFI_STATUS(EFIAPI* LEGACY_TABLE_PLACEMENT_RESERVED)(LEGACY_TABLE_PLACEMENT_PROTOCOL* This);
// Copies Size bytes of Block into the region at a multiple of Alignment (a power of two).
typedef EFI_STATUS(EFIAPI* LEGACY_TABLE_PLACE)(LEGACY_TABLE_PLACEMENT_PROTOCOL* This, const VOID* Block,
                                               UINTN Alignment, UINTN Size, LEGACY_TABLE_PLACEMENT_RECORD* Placed);
struct LEGACY_TABLE_PLACEMENT_PROTOCOL {
  LEGACY_TABLE_PLACEMENT_RESERVED Reserved;
  LEGACY_TABLE_PLACE Place;
};

// ---- OS-loader locator: a direct start of the OS loader on a fixed disk --------------------------
inline constexpr EFI_GUID gOsLoaderProtocolGuid = {
    0x473A2909, 0xED0E, 0x4A61, {0x87, 0x92, 0xDC, 0x33, 0x83, 0xC8, 0xC0, 0x1A}};

constexpr UINTN kOsLoaderDirectoryChars = 32;
struct OS_LOADER_RECORD {
  UINT8 Enabled;  // 1: start the loader directly
  UINT8 Reserved;
  CHAR16 Directory[kOsLoaderDirectoryChars];  // NUL-terminated within the array
};
static_assert(sizeof(OS_LOADER_RECORD) == 66);
static_assert(offsetof(OS_LOADER_RECORD, Directory) == 2);

struct OS_LOADER_PROTOCOL;
typedef EFI_STATUS(EFIAPI* OS_LOADER_RESERVED)(OS_LOADER_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* OS_LOADER_SETUP_ENTRY)(OS_LOADER_PROTOCOL* This);
typedef BOOLEAN(EFIAPI* OS_LOADER_START_DIRECTLY)(OS_LOADER_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* OS_LOADER_GET_RECORD)(OS_LOADER_PROTOCOL* This, OS_LOADER_RECORD* Record);
struct OS_LOADER_PROTOCOL {
  OS_LOADER_RESERVED Reserved;
  OS_LOADER_SETUP_ENTRY SetupEntry;
  OS_LOADER_START_DIRECTLY StartDirectly;
  OS_LOADER_GET_RECORD GetRecord;
};

// ---- boot notifier: before and after a UEFI boot -------------------------------------------------
inline constexpr EFI_GUID gBootNotifyProtocolGuid = {
    0xA33319B5, 0x8EE1, 0x45E0, {0x8C, 0x9F, 0x80, 0x9F, 0x5B, 0x09, 0x02, 0xCC}};
typedef EFI_STATUS(EFIAPI* BOOT_NOTIFY_CALL)();
struct BOOT_NOTIFY_PROTOCOL {
  BOOT_NOTIFY_CALL BeforeBoot;
  BOOT_NOTIFY_CALL AfterBoot;
};

// ---- board key: called with the POST keys --------------------------------------------------------
inline constexpr EFI_GUID gBoardKeyProtocolGuid = {
    0xC7D5F90C, 0x142D, 0x4378, {0x9C, 0xEA, 0x50, 0x99, 0x9C, 0x88, 0x39, 0x13}};
struct BOARD_KEY_PROTOCOL;
typedef EFI_STATUS(EFIAPI* BOARD_KEY_RESERVED)(BOARD_KEY_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* BOARD_KEY_POLL)(BOARD_KEY_PROTOCOL* This, UINTN Argument);
struct BOARD_KEY_PROTOCOL {
  BOARD_KEY_RESERVED Reserved;
  BOARD_KEY_POLL Poll;
};

// ---- register reader: a byte of a board register ---------------------------------------------------
inline constexpr EFI_GUID gBoardRegisterProtocolGuid = {
    0x9851740C, 0x22E0, 0x440D, {0x90, 0x90, 0xEF, 0x2D, 0x71, 0xC2, 0x51, 0xC9}};
struct BOARD_REGISTER_PROTOCOL;
typedef EFI_STATUS(EFIAPI* BOARD_REGISTER_RESERVED)(BOARD_REGISTER_PROTOCOL* This);
// EFI_NOT_FOUND for a register the board does not have. Register 0x83B0: the platform kind in
// the low nibble; 0x8290: the CPU temperature offset of the fan curves.
typedef EFI_STATUS(EFIAPI* BOARD_REGISTER_READ)(BOARD_REGISTER_PROTOCOL* This, UINT32 Register, UINT8* Value);
// Success when the registers can be read.
typedef EFI_STATUS(EFIAPI* BOARD_REGISTER_READY)(BOARD_REGISTER_PROTOCOL* This);
struct BOARD_REGISTER_PROTOCOL {
  BOARD_REGISTER_RESERVED Reserved;
  BOARD_REGISTER_READ Read;
  BOARD_REGISTER_RESERVED Reserved2[2];
  BOARD_REGISTER_READY Ready;
};
static_assert(offsetof(BOARD_REGISTER_PROTOCOL, Read) == 0x08);
static_assert(offsetof(BOARD_REGISTER_PROTOCOL, Ready) == 0x20);

// ---- TPM data: a record, no members ---------------------------------------------------------------
inline constexpr EFI_GUID gBoardTpmRecordGuid = {
    0xBB6CBEFF, 0xE072, 0x40D2, {0xA6, 0xEB, 0xBA, 0xB7, 0x5B, 0xDE, 0x87, 0xE7}};
struct BOARD_TPM_RECORD {
  UINT8 Bytes[24];  // the setup items at 3, 4, 8..14, 19 and 23
  UINT32 Value;     // bank and feature bits
};
static_assert(sizeof(BOARD_TPM_RECORD) == 28);
static_assert(offsetof(BOARD_TPM_RECORD, Value) == 24);

// ---- key digests: the certificates the secure-boot key status looks for -------------------------
// A record, no members: two SHA-256 digests of certificates the platform's key policy names; a
// key database holding one of them reports status 4 on the security page.
inline constexpr EFI_GUID gBoardKeyDigestsGuid = {
    0x2B7E51C4, 0x6A0D, 0x4E39, {0x9C, 0x15, 0x83, 0xD2, 0x4F, 0x61, 0xA7, 0x0E}};
struct BOARD_KEY_DIGESTS {
  UINT8 Digest[2][32];
};
static_assert(sizeof(BOARD_KEY_DIGESTS) == 64);

// ---- firmware-version provider -----------------------------------------------------------------
inline constexpr EFI_GUID gFirmwareVersionProtocolGuid = {
    0x17843A87, 0x5EC9, 0x4AD4, {0xBE, 0x5E, 0xE9, 0xEE, 0xEA, 0x70, 0x65, 0x25}};
constexpr UINT64 kFirmwareVersionItem = 18;
struct FIRMWARE_VERSION_PROTOCOL;
typedef EFI_STATUS(EFIAPI* FIRMWARE_VERSION_RESERVED)(FIRMWARE_VERSION_PROTOCOL* This);
// The ASCII data of an item (item 18: "M.mm.bbbb.yyyy"), which stays the protocol's, and its size
// (no terminating NUL counted); EFI_NOT_FOUND for another item. The member takes no This: the
// setup driver calls it with the item first.
typedef EFI_STATUS(EFIAPI* FIRMWARE_VERSION_GET_ITEM)(UINT64 Item, const CHAR8** Data, UINT64* Size);
struct FIRMWARE_VERSION_PROTOCOL {
  FIRMWARE_VERSION_RESERVED Reserved[3];
  FIRMWARE_VERSION_GET_ITEM GetItem;
};
static_assert(offsetof(FIRMWARE_VERSION_PROTOCOL, GetItem) == 24);

// ---- image resources: encoded images of resource files by index ----------------------------------
inline constexpr EFI_GUID gImageResourceProtocolGuid = {
    0xDE97C321, 0x8C29, 0x4AA7, {0x85, 0x43, 0x18, 0xF4, 0xC3, 0x94, 0x9A, 0x18}};
// The graphical setup's resources file: cursors (2560 arrow, 2561 hand), icons and button faces.
inline constexpr EFI_GUID gUiResourcesFileGuid = {
    0xCC5840D2, 0xD8EA, 0x459E, {0xBA, 0xF4, 0x34, 0x9A, 0xC7, 0x10, 0xEB, 0xBE}};

struct IMAGE_RESOURCE_PROTOCOL;
// The encoded image (PNG, JPEG or BMP) of Index in the resource file File; *Image stays the
// protocol's. EFI_NOT_FOUND when the file or the index is not there.
typedef EFI_STATUS(EFIAPI* IMAGE_RESOURCE_GET_IMAGE)(IMAGE_RESOURCE_PROTOCOL* This, const EFI_GUID* File, UINT16 Index,
                                                     UINT8** Image, UINTN* ImageSize);
// The image at Position of the group Group (the setup asks for group 28) of the file; Index is the
// caller's image number, kept for the log.
typedef EFI_STATUS(EFIAPI* IMAGE_RESOURCE_GET_IMAGE_BY_GROUP)(IMAGE_RESOURCE_PROTOCOL* This, const EFI_GUID* File,
                                                              UINT16 Index, UINT32 Group, UINT32 Position,
                                                              UINT8** Image, UINTN* ImageSize);
typedef EFI_STATUS(EFIAPI* IMAGE_RESOURCE_RESERVED)(IMAGE_RESOURCE_PROTOCOL* This);
// The graphical setup's session holds a resource file open while it runs (the seventeenth member
// before the session, the nineteenth after it), so that the board may keep its images at hand.
typedef EFI_STATUS(EFIAPI* IMAGE_RESOURCE_FILE_IN_USE)(IMAGE_RESOURCE_PROTOCOL* This, const EFI_GUID* File);
// Only the seventeenth to twentieth members are called by position; the rest are reserved.
struct IMAGE_RESOURCE_PROTOCOL {
  IMAGE_RESOURCE_RESERVED Reserved0[16];
  IMAGE_RESOURCE_FILE_IN_USE OpenFile;  // 16, offset 0x80
  IMAGE_RESOURCE_GET_IMAGE GetImage;
  IMAGE_RESOURCE_FILE_IN_USE CloseFile;  // 18, offset 0x90
  IMAGE_RESOURCE_GET_IMAGE_BY_GROUP GetImageByGroup;
};
static_assert(offsetof(IMAGE_RESOURCE_PROTOCOL, OpenFile) == 0x80);
static_assert(offsetof(IMAGE_RESOURCE_PROTOCOL, GetImage) == 17 * sizeof(VOID*));
static_assert(offsetof(IMAGE_RESOURCE_PROTOCOL, CloseFile) == 0x90);
static_assert(offsetof(IMAGE_RESOURCE_PROTOCOL, GetImageByGroup) == 19 * sizeof(VOID*));

// The resources file's one RAW section: a header, then entries, then the images' bytes.
//   header  {UINT32 signature "IRES", UINT32 entry count}
//   entry   {UINT16 index, UINT16 group (0 none), UINT16 position in the group, UINT16 0,
//            UINT32 offset of the image from the file's start, UINT32 its size}
constexpr UINT32 kImageResourceSignature = 0x53455249;  // "IRES"
struct IMAGE_RESOURCE_ENTRY {
  UINT16 Index;
  UINT16 Group;
  UINT16 Position;
  UINT16 Reserved;
  UINT32 Offset;
  UINT32 Size;
};
static_assert(sizeof(IMAGE_RESOURCE_ENTRY) == 16);
