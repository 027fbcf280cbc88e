// Firmware Volume 2 protocol: files and sections of a firmware volume, by name.
#pragma once

#include "uefi/PiFirmwareVolume.h"
#include "uefi/UefiSpec.h"

// These are plain aliases, so the compiler won't catch a file type passed as a section type, or
// volume attributes cut down to 32 bits.
typedef UINT64 EFI_FV_ATTRIBUTES;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT32 EFI_FV_WRITE_POLICY;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_SECTION_TYPE;

// Volume attributes.
constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_DISABLE_CAP = 0x0000000000000001ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_ENABLE_CAP = 0x0000000000000002ULL;
// A STATUS bit tells the present state, while the CAP bits beside it tell whether that state can
// be changed. Reading is possible now only if this bit is set, whatever EFI_FV2_READ_ENABLE_CAP
// says.
constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_STATUS = 0x0000000000000004ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_DISABLE_CAP = 0x0000000000000008ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_ENABLE_CAP = 0x0000000000000010ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_STATUS = 0x0000000000000020ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_LOCK_CAP = 0x0000000000000040ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_LOCK_STATUS = 0x0000000000000080ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_POLICY_RELIABLE = 0x0000000000000100ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_LOCK_CAP = 0x0000000000001000ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_LOCK_STATUS = 0x0000000000002000ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_LOCK_CAP = 0x0000000000004000ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_LOCK_STATUS = 0x0000000000008000ULL;
// The exponent sits in bits 16 to 20, so mask and then shift right by 16. A masked value of
// 0x000C0000 gives 12, an alignment of 4096 bytes.
constexpr EFI_FV_ATTRIBUTES EFI_FV2_ALIGNMENT = 0x00000000001F0000ULL;  // log2 of the alignment

// File attributes.
constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_ALIGNMENT = 0x0000001F;  // log2 of the data alignment
// These bits differ from the 8-bit Attributes of EFI_FFS_FILE_HEADER, where FFS_ATTRIB_FIXED is
// 0x04. Code that moves attributes between the two must translate them, not copy them.
constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_FIXED = 0x00000100;
constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_MEMORY_MAPPED = 0x00000200;

// Authentication status of what was read.
constexpr UINT32 EFI_AUTH_STATUS_PLATFORM_OVERRIDE = 0x01;
// The bits combine. Signed and verified is 0x02 alone, signed but failed is 0x0A, and signed but
// not checked is 0x06. Testing this bit alone therefore does not show that the check succeeded.
constexpr UINT32 EFI_AUTH_STATUS_IMAGE_SIGNED = 0x02;
constexpr UINT32 EFI_AUTH_STATUS_NOT_TESTED = 0x04;
constexpr UINT32 EFI_AUTH_STATUS_TEST_FAILED = 0x08;
constexpr UINT32 EFI_AUTH_STATUS_ALL = 0x0F;

// Filters: any file type (GetNextFile), any section (ReadSection returns the whole file then).
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_ALL = 0x00;
// Shares the value 0 with EFI_FV_FILETYPE_ALL but belongs to ReadSection's SectionType, not to the
// file filter of GetNextFile.
constexpr EFI_SECTION_TYPE EFI_SECTION_ALL = 0x00;

constexpr EFI_FV_WRITE_POLICY EFI_FV_UNRELIABLE_WRITE = 0x00000000;
// Asks that a power failure during the write does not lose the file's old contents. A volume shows
// that it can do this with EFI_FV2_WRITE_POLICY_RELIABLE.
constexpr EFI_FV_WRITE_POLICY EFI_FV_RELIABLE_WRITE = 0x00000001;

// Describes one file for WriteFile, which takes an array of them. A BufferSize of 0 asks for the
// file to be deleted.
struct EFI_FV_WRITE_FILE_DATA {
  EFI_GUID* NameGuid;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID* Buffer;
  UINT32 BufferSize;
};
static_assert(sizeof(EFI_FV_WRITE_FILE_DATA) == 32);
// NameGuid takes 8 bytes, Type 1, then 3 of padding and FileAttributes 4, which puts Buffer at 16.
static_assert(offsetof(EFI_FV_WRITE_FILE_DATA, Buffer) == 16);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_FV_GET_ATTRIBUTES)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  OUT EFI_FV_ATTRIBUTES* FvAttributes);
// FvAttributes goes both ways: the wanted settings on entry, the volume's resulting attributes on
// return. Callers should read it back, not assume that their value stands.
typedef EFI_STATUS(EFIAPI* EFI_FV_SET_ATTRIBUTES)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  IN OUT EFI_FV_ATTRIBUTES* FvAttributes);
// *Buffer null: the callee allocates pool; Buffer null: only the size, type and attributes.
typedef EFI_STATUS(EFIAPI* EFI_FV_READ_FILE)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This, IN CONST EFI_GUID* NameGuid,
                                             IN OUT VOID** Buffer, IN OUT UINTN* BufferSize,
                                             OUT EFI_FV_FILETYPE* FoundType, OUT EFI_FV_FILE_ATTRIBUTES* FileAttributes,
                                             OUT UINT32* AuthenticationStatus);
// The body of the SectionInstance-th section of SectionType (0 the first); *Buffer null: the
// callee allocates pool.
typedef EFI_STATUS(EFIAPI* EFI_FV_READ_SECTION)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                IN CONST EFI_GUID* NameGuid, IN EFI_SECTION_TYPE SectionType,
                                                IN UINTN SectionInstance, IN OUT VOID** Buffer,
                                                IN OUT UINTN* BufferSize, OUT UINT32* AuthenticationStatus);
// FileData points to NumberOfFiles consecutive entries, and WritePolicy covers the whole call.
typedef EFI_STATUS(EFIAPI* EFI_FV_WRITE_FILE)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This, IN UINT32 NumberOfFiles,
                                              IN EFI_FV_WRITE_POLICY WritePolicy, IN EFI_FV_WRITE_FILE_DATA* FileData);
// Key: KeySize bytes, all zero to start from the first file. *FileType: the filter on entry
// (EFI_FV_FILETYPE_ALL for any), the found file's type on return.
typedef EFI_STATUS(EFIAPI* EFI_FV_GET_NEXT_FILE)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This, IN OUT VOID* Key,
                                                 IN OUT EFI_FV_FILETYPE* FileType, OUT EFI_GUID* NameGuid,
                                                 OUT EFI_FV_FILE_ATTRIBUTES* Attributes, OUT UINTN* Size);
// BufferSize is the capacity on entry and the size of the data on return, so a call with too small
// a buffer tells the caller how much to allocate.
typedef EFI_STATUS(EFIAPI* EFI_FV_GET_INFO)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                            IN CONST EFI_GUID* InformationType, IN OUT UINTN* BufferSize,
                                            OUT VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FV_SET_INFO)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                            IN CONST EFI_GUID* InformationType, IN UINTN BufferSize,
                                            IN CONST VOID* Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // The caller allocates this many bytes for GetNextFile's Key and passes the same buffer back
  // unchanged. Its contents belong to the implementation, so the size must be read from here and
  // not assumed.
  UINT32 KeySize;
  // The handle of the volume that contains this one, or null when it is not nested.
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48);
// Six pointers end at 48, and KeySize is padded from 4 to 8 bytes so that this handle is aligned.
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
