// The setup data: the block of built-in pages, controls and variables in a section of the driver's
// own firmware file, the engine's pointers into it, the look-up of page records, and the reader of
// raw sections from a list of firmware volumes (logos, images, fonts).
#pragma once

#include "SetupDataLayout.h"
#include "uefi/UefiSpec.h"

// Where the engine finds its tables. The header sets them once; the forms model later points the
// page table, the page base and the variable table at its own joined tables, and every user goes
// through these pointers, never through the header again.
struct SetupDataTables {
  UINT8* Start;     // the setup data, right after the section's subtype GUID; null before loading
  UINTN Size;       // its bytes
  UINT8* PageBase;  // what page offsets count from
  ScreenStringsRecord* ScreenStrings;
  UINT8* PageTable;  // count, then page offsets
  UINT8* ControlArea;
  UINT8* VariableTable;       // count, then offsets from the table's start
  UINT8* PackageLengths;      // RecordedPackageLength rows
  UINT32 PackageLengthsSize;  // in bytes
  UINT8* SpecialControlList;
  UINT8* FormsetGuidList;
  FormsetGuidEntry* FirstFormsetGuidEntry;
};

extern SetupDataTables SetupData;

// The post manager's progress-bar state, zero-filled, allocated with the header's pointers.
constexpr UINTN kPostProgressBarStateSize = 80;
extern UINT8* PostProgressBarState;

// Finds the setup-data section in the image's own firmware file (through its Loaded Image, the
// Firmware Volume 2 of its device and the file GUID of its file path) and sets SetupData.Start and
// Size. The status of the Loaded Image or volume look-up, or of the ReadSection that ran past the
// last section; EFI_NOT_FOUND when the image's file path names no firmware file.
EFI_STATUS LoadSetupData(EFI_HANDLE ImageHandle);
// Frees the setup data and the progress-bar state and clears every pointer into them (the driver's teardown).
VOID ResetSetupDataState();

// Sets the table pointers from the header of the loaded setup data and allocates the progress-bar
// state. EFI_NOT_READY before LoadSetupData; EFI_VOLUME_CORRUPTED (pointers left unset) when the
// header or a table's count and offsets would lie outside the setup data; EFI_OUT_OF_RESOURCES.
EFI_STATUS ParseSetupDataHeader();

// The record of page PageIndex: EFI_NOT_READY when no page table is set; EFI_INVALID_PARAMETER
// when the index is not below the page count.
EFI_STATUS GetPageRecord(UINTN PageIndex, SetupPageRecord** Record);

// Whether the page is modal (page flag 0x10); false without setup data or for a bad index.
BOOLEAN PageFlagBit4Set(UINTN PageIndex);

// Reads the raw section (instance 0) of the firmware file FileGuid from the first volume of the
// handle array that has it: EFI_BUFFER_TOO_SMALL (a caller's buffer too short) stops the search
// and is returned; other failures go on to the next volume; EFI_NOT_FOUND when none has it or the
// count is 0. *Buffer and *Size as for ReadSection (a null *Buffer: a new pool buffer). The handle
// array, as LocateHandleBuffer gave it, is freed in every case: *Handles and *HandleCount are
// cleared.
EFI_STATUS ReadSectionFromVolumes(const EFI_GUID* FileGuid, VOID** Buffer, UINTN* Size, UINTN* HandleCount,
                                  EFI_HANDLE** Handles);
