// The flash protocol of the flash driver that every firmware image carries (the PE32 section of
// its FFS file {97AF1D95-203C-42DE-8D6B-D13EB7E5A55A}): the file flash utility starts that driver
// from the image it is to write, lets it check the image and has it write the flash. Known only
// from its callers: the interface record has the info record at 8 and the two members at 16 and
// 24, which take no interface pointer; the info record is packed, its pointers unaligned, so it
// is read with memcpy at the offsets below. Everything else about the driver is its own.
#pragma once

#include "SetupGuids.h"
#include "uefi/UefiBase.h"

// The FFS file of a firmware image that holds the flash driver.
inline constexpr EFI_GUID gFlashDriverFileGuid = {
    0x97AF1D95, 0x203C, 0x42DE, {0x8D, 0x6B, 0xD1, 0x3E, 0xB7, 0xE5, 0xA5, 0x5A}};

// Called from inside Flash as the write goes on (from Verify too, where it does nothing).
typedef VOID(EFIAPI* FLASH_PROGRESS_CALLBACK)(VOID);
// Both answer 0 when the image is acceptable or written; Argument is 16 from the utility, its
// meaning the driver's.
typedef INT32(EFIAPI* FLASH_WRITE)(VOID* Image, FLASH_PROGRESS_CALLBACK Progress, UINTN Argument);
typedef INT32(EFIAPI* FLASH_VERIFY)(VOID* Image, FLASH_PROGRESS_CALLBACK Callback, UINTN Argument);

struct FlashProtocol {
  UINT64 Reserved;  // not read by the utility
  VOID* Info;       // the packed info record below
  FLASH_WRITE Flash;
  FLASH_VERIFY Verify;
};
static_assert(offsetof(FlashProtocol, Info) == 8);
static_assert(offsetof(FlashProtocol, Flash) == 16);
static_assert(offsetof(FlashProtocol, Verify) == 24);

// The info record's pointers, by byte offset: ASCII texts, and the two 32-bit words the driver
// keeps. The mode word is set to kFlashModeWord before every Verify and Flash; the progress
// counter counts down while the driver writes; the error text says what the last failure was.
constexpr UINTN kFlashInfoVersionMajor = 25;
constexpr UINTN kFlashInfoVersionMinor = 33;
constexpr UINTN kFlashInfoBuildDate = 49;
constexpr UINTN kFlashInfoModeWord = 61;
constexpr UINTN kFlashInfoProgressCounter = 69;
constexpr UINTN kFlashInfoModel = 77;
constexpr UINTN kFlashInfoErrorText = 85;
constexpr UINTN kFlashInfoSize = 93;
constexpr UINT32 kFlashModeWord = 0x40101;

#pragma pack(push, 1)
struct FlashInfoRecord {
  UINT8 Reserved0[25];
  const CHAR8* VersionMajor;
  const CHAR8* VersionMinor;
  UINT8 Reserved1[8];
  const CHAR8* BuildDate;
  UINT8 Reserved2[4];
  UINT32* ModeWord;
  UINT32* ProgressCounter;
  const CHAR8* Model;
  const CHAR8* ErrorText;
};
#pragma pack(pop)
static_assert(offsetof(FlashInfoRecord, VersionMajor) == kFlashInfoVersionMajor);
static_assert(offsetof(FlashInfoRecord, VersionMinor) == kFlashInfoVersionMinor);
static_assert(offsetof(FlashInfoRecord, BuildDate) == kFlashInfoBuildDate);
static_assert(offsetof(FlashInfoRecord, ModeWord) == kFlashInfoModeWord);
static_assert(offsetof(FlashInfoRecord, ProgressCounter) == kFlashInfoProgressCounter);
static_assert(offsetof(FlashInfoRecord, Model) == kFlashInfoModel);
static_assert(offsetof(FlashInfoRecord, ErrorText) == kFlashInfoErrorText);
static_assert(sizeof(FlashInfoRecord) == kFlashInfoSize);

// The header a capsule file may carry in front of its ROM image: its GUID
// (gFirmwareCapsuleHeaderGuid), the header's size and flags (not read), the image size (the whole
// file's when the header is there) and the ROM image's offset from the start of the file.
constexpr UINTN kFirmwareCapsuleImageSize = 24;  // UINT32
constexpr UINTN kFirmwareCapsuleRomOffset = 28;  // UINT16
