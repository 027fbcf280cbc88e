// The graphics kit's file hooks over UEFI: "file://" names resolved on the machine's Simple File
// System volumes, "fsN:\..." and "label:\..." paths, and the driver's built-in memory files.
//
// Names come from layout tables and from files on removable volumes, so every path is normalised
// before a volume sees it: "/" and "\" both separate, empty and "." parts drop out, and a part that
// is "..", holds a ":" (a device prefix) or a control character refuses the whole name. A label
// names one volume only: it must equal the whole label ("_" standing for a space), and a name of
// the form fsN always means volume N, so no volume's label can take over another's paths.
#pragma once

#include "uefi/Protocol/BlockIo.h"
#include "uefi/Protocol/SimpleFileSystem.h"
#include "uefi/UefiSpec.h"

// Open modes of the kit: bit 0 read, bit 1 write.
constexpr UINT16 kFileLayerRead = 1;
constexpr UINT16 kFileLayerWrite = 2;

// Whence values of the seeks.
constexpr UINT32 kFileSeekSet = 0;
constexpr UINT32 kFileSeekCurrent = 1;
constexpr UINT32 kFileSeekEnd = 2;

// An open file of a volume, allocated between two signatures that every operation checks.
struct FileHandleRecord {
  UINT32 Kind;                           // kFileHandleSimpleFs
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;  // owned: the volume's path with the file's node
  EFI_HANDLE Volume;
  UINT64 Position;
  UINT64 Limit;
  UINT64 FileSize;
  EFI_FILE_PROTOCOL* File;
  EFI_FILE_SYSTEM_INFO* FsInfo;  // owned
  EFI_FILE_INFO* FileInfo;       // owned
  EFI_BLOCK_IO_MEDIA Media;      // zero when the volume's handle has no Block I/O
};
constexpr UINT32 kFileHandleSimpleFs = 3;

// What the kit holds as an open file.
struct FileLayerStream {
  const UINT8* Data;  // memory file bytes; null for a volume file
  UINT32 Position;    // memory file read position
  UINT16 Mode;
  UINT32 Size;
  UINT32 Kind;  // kFileStreamMemory or kFileStreamVolume
  FileHandleRecord* Handle;
};
constexpr UINT32 kFileStreamMemory = 0;
constexpr UINT32 kFileStreamVolume = 1;

// The name of the built-in fallback font among the memory files.
inline constexpr char kBuiltInFontName[] = "DroidSans.ttf";

// The kit's open hook: FileLayerOpen(Name, read).
FileLayerStream* FileLayerEntry(const char* Name);
// A "file://" name (the search order: the driver's own volume, a volume the name gives, every
// other volume) or a memory file name (exact case). Null when nothing opens.
FileLayerStream* FileLayerOpen(const char* Name, UINT16 Mode);
// Count bytes, or 0 (nothing read) when they are not all there or the read fails.
UINTN FileLayerRead(FileLayerStream* Stream, VOID* Buffer, UINTN Count);
// EFI_INVALID_PARAMETER for a target beyond the end or an unknown whence; the position is kept.
EFI_STATUS FileLayerSeek(FileLayerStream* Stream, INT64 Offset, UINT32 Whence);
VOID FileLayerClose(FileLayerStream* Stream);

// "fsN:\path" or "label:\path" (both read above); null when the path or any UEFI call fails.
FileHandleRecord* FileLayerOpenPath(const char* Path, UINT16 Mode);
UINT64 FileLayerGetSize(FileHandleRecord* Handle);
// EFI_NOT_FOUND for a target beyond the file, EFI_UNSUPPORTED for a non-zero offset from the end.
EFI_STATUS FileLayerSeekHandle(FileHandleRecord* Handle, INT64 Offset, UINT32 Whence);
// EFI_END_OF_FILE (nothing read) when *Count bytes are not all there; *Count becomes what was read.
EFI_STATUS FileLayerReadHandle(FileHandleRecord* Handle, VOID* Buffer, UINTN* Count);
EFI_STATUS FileLayerCloseHandle(FileHandleRecord* Handle);

// Rebuilds the device lists: Block I/O, Firmware Volume 2, Load File and Simple File System
// handles, and every volume's file-system information.
EFI_STATUS RescanFileDevices();
// Volumes of the last rescan, in the order that numbers them.
UINTN FileVolumeCount();
EFI_HANDLE FileVolumeHandle(UINTN Number);

// Turns Path ("fsN:\a/b", "label:x") into its volume part and a normalised UTF-16 file path
// ("\a\b", "\" for the root) of at most OutSize characters with its terminator. The volume part
// is [Path, *VolumeEnd). False for a path without ":" or with a refused part.
BOOLEAN SplitFilePath(const char* Path, UINTN* VolumeEnd, CHAR16* Out, UINTN OutSize);

// Frees the device lists; the driver's teardown calls it.
VOID ResetFilePortState();
