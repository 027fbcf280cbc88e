// Volume and file access of the board maker's tools: one shared list of the file-system volumes
// (plain names fsN:\, names with their size, and the volumes on USB apart), the open of a file by
// a path fsN:\dir\name, whole-file read and write, and a directory listing filtered by name
// pattern. Every buffer is pool memory; every text UTF-16.
#pragma once

#include "uefi/Protocol/SimpleFileSystem.h"
#include "uefi/UefiSpec.h"

// The volumes found by BuildVolumeList. The record owns its arrays and their strings; the USB
// arrays have volumeCount slots of which the first usbVolumeCount are used, and exist only when
// usbVolumeCount > 0. A path for a USB volume is made from usbToVolume and names: the ordinal in
// usbSizedNames is a label for lists only.
struct VolumeListRecord {
  UINT64 volumeCount;
  UINT64 usbVolumeCount;
  UINT64* usbToVolume;  // USB ordinal -> volume index
  UINT8* isUsb;         // per volume
  EFI_HANDLE* handles;  // the list's own copy
  CHAR16** names;       // "fs%d:\"
  CHAR16** sizedNames;  // "fs%d:\ [%d MB]", the plain name when the size can't be read
  CHAR16** usbNames;
  CHAR16** usbSizedNames;  // "fs%d:\ [USB %d MB]" with the USB ordinal
};

extern VolumeListRecord VolumeList;

// The entries of one directory, in the order the file system returned them; owned by the caller
// (FreeDirectoryListing).
struct DirectoryListing {
  UINT64 count;
  CHAR16** names;
  UINT8* isDirectory;
  UINT64* sizes;  // 0 for directories
  EFI_TIME* modificationTimes;
};

// A listing keeps at most this many entries, so that a choice by position always names the entry
// that was shown.
constexpr UINT64 kMaxDirectoryEntries = 256;

// Clears the global list and fills it; EFI_SUCCESS when at least one volume was found, else
// EFI_UNSUPPORTED. It does not release a list built before: callers free between two builds.
EFI_STATUS BuildVolumeList();
// Releases every array of the global list and sets its counts to 0. Always EFI_SUCCESS.
EFI_STATUS FreeVolumeList();
// The worker of BuildVolumeList: true when volumes were found and their handles copied.
BOOLEAN EnumerateFileSystems(VolumeListRecord* List);
// The volume index of a path fsN:...: the text before the first ':' without its leading and
// trailing 'f's, then 's's, then leading blanks, read as decimal digits (none: 0); a value past
// 2^64 - 1 gives all ones, and so does a path without ':'.
UINT64 ParseVolumeIndex(const CHAR16* Path);
// Opens the file the path fsN:\... names (from its first '\') with Mode; null when the list is
// empty, N is not a volume of it, the path has no '\' or an open fails. A file opened for reading
// alone is positioned at 0. The caller closes it.
EFI_FILE_PROTOCOL* OpenVolumeFile(const VolumeListRecord* List, const CHAR16* Path, UINT64 Mode);
// Reads the whole file into a fresh zero-filled pool buffer (*Data, *Size); the bytes read, 0 on
// any failure, when nothing is handed over. InfoSize is the first size asked for the file's
// information (0: 288 bytes), grown once to what the file system asks.
UINTN ReadWholeFile(EFI_FILE_PROTOCOL* File, UINT8** Data, UINTN* Size, UINTN InfoSize);
// Writes Size bytes at the start of the file in one call (neither truncated nor flushed); the
// bytes written (also in *Written), 0 on any failure.
UINTN WriteWholeFile(EFI_FILE_PROTOCOL* File, const UINT8* Data, UINTN* Written, UINTN Size);
// The entries of the directory fsN:\ or fsN:\dir\ that are directories (but ".") or whose name
// holds Filters[0] or Filters[1] (case-sensitive; an empty filter matches every name), at most
// kMaxDirectoryEntries of them; null when the list is empty or the directory can't be opened.
DirectoryListing* ListDirectory(const VolumeListRecord* List, const CHAR16* DirectoryPath,
                                const CHAR16* const Filters[2]);
// Frees the listing and its names and clears the variable.
VOID FreeDirectoryListing(DirectoryListing** Listing);

// What the engine's seam asks: the list built, with its volume count.
EFI_STATUS BuildVolumeListCounted(UINT64* VolumeCount);

// The driver's teardown: the global list freed.
VOID ResetVolumeAccessState();
