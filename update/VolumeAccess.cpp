// Volume and file access (see VolumeAccess.h).
#include "update/VolumeAccess.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"

VolumeListRecord VolumeList;

namespace {

constexpr UINTN kNameChars = 100;          // the work buffer of the names
// The fixed fields take 36 bytes and 15 two-byte characters take 30.
constexpr UINTN kFileSystemInfoSize = 66;  // room for a label of 14 characters and its NUL
// 80 bytes of fixed fields leave 104 characters, so a name of up to 103 and its NUL fits at the
// first try; a longer one takes the retry with a larger buffer.
constexpr UINTN kFileInfoSize = 288;
// No file name is longer than 255 characters: an information record past this is no record.
constexpr UINTN kMostFileInfoSize = SIZE_OF_EFI_FILE_INFO + 2 * 1024;
// Device paths are walked at most this many nodes deep.
constexpr UINTN kMostPathNodes = 64;

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

// The zero fill matters: unfilled string slots are null, so a half-built list can be released like
// a full one.
template <typename T>
T* NewArray(UINT64 count) {
  return static_cast<T*>(AllocateZeroedBuffer(static_cast<UINTN>(count) * sizeof(T)));
}

// count may exceed the strings stored: the USB arrays have a slot per volume and their tail stays
// null.
VOID FreeStrings(CHAR16*** strings, UINT64 count) {
  if (*strings == nullptr) return;
  for (UINT64 i = 0; i < count; ++i) FreePoolAndClear(&(*strings)[i]);
  FreePoolAndClear(strings);
}

// The USB rule: a USB node before any other messaging node, and no CD-ROM node after it.
BOOLEAN IsUsbVolume(EFI_HANDLE Handle) {
  VOID* path = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(Handle, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid), &path)) ||
      path == nullptr)
    return FALSE;
  const UINT8* node = static_cast<const UINT8*>(path);
  BOOLEAN usb = FALSE;
  for (UINTN n = 0; n < kMostPathNodes; ++n) {
    const UINT8 type = node[0];
    const UINT8 subType = node[1];
    // The length is two bytes, low byte first: 0x04, 0x00 is a node of 4 bytes, a bare header.
    const UINT16 length = static_cast<UINT16>(node[2] | node[3] << 8);
    if (type == END_DEVICE_PATH_TYPE) break;
    if (type == MESSAGING_DEVICE_PATH) {
      // Another messaging node ends the walk with the answer so far: a SATA node met first gives
      // FALSE, one behind a USB node leaves TRUE.
      if (subType != MSG_USB_DP) break;
      usb = TRUE;
    } else if (type == MEDIA_DEVICE_PATH && subType == MEDIA_CDROM_DP) {
      usb = FALSE;
      break;
    }
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;  // a malformed node ends the walk
    node += length;
  }
  return usb;
}

// The volume's size in MB, when its file-system information fits the 66-byte buffer.
BOOLEAN VolumeSizeMb(EFI_HANDLE Handle, UINT64* Megabytes) {
  // On FALSE *Megabytes is left as it was. A label too long for the buffer is not retried; the
  // volume is then listed without its size.
  VOID* iface = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(Handle, const_cast<EFI_GUID*>(&gEfiSimpleFileSystemProtocolGuid), &iface)) ||
      iface == nullptr)
    return FALSE;
  auto* fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(iface);
  EFI_FILE_PROTOCOL* root = nullptr;
  if (EFI_ERROR(fs->OpenVolume(fs, &root)) || root == nullptr) return FALSE;
  UINT8* info = static_cast<UINT8*>(AllocateZeroedBuffer(kFileSystemInfoSize));
  BOOLEAN read = FALSE;
  if (info != nullptr) {
    UINTN size = kFileSystemInfoSize;
    if (!EFI_ERROR(root->GetInfo(root, &gEfiFileSystemInfoGuid, &size, info)) &&
        size >= offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) + sizeof(UINT64)) {
      // The shift drops the fraction: 8,000,000,000 bytes become 7629 MB.
      UINT64 bytes = 0;
      std::memcpy(&bytes, info + offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize), sizeof bytes);
      *Megabytes = bytes >> 20;
      read = TRUE;
    }
  }
  FreePoolAndClear(&info);
  root->Close(root);
  return read;
}

// Keeps the first min(count, old room) entries of *Array in a new array of NewRoom entries.
template <typename T>
BOOLEAN Grow(T** Array, UINT64 Count, UINT64 NewRoom) {
  T* grown = NewArray<T>(NewRoom);
  // The old array goes after the new one exists, so a failed allocation leaves the listing usable.
  if (grown == nullptr) return FALSE;
  if (*Array != nullptr) std::memcpy(grown, *Array, static_cast<UINTN>(Count) * sizeof(T));
  FreePoolAndClear(Array);
  *Array = grown;
  return TRUE;
}

BOOLEAN Append(DirectoryListing* Listing, UINT64* Room, const EFI_FILE_INFO& Info, const CHAR16* Name) {
  if (Listing->count == *Room) {
    // Room goes 16, 32, 64 and so on. Should a later array fail to grow, *Room keeps its old value
    // although earlier ones are already larger; count has not moved, so the four still agree on
    // their entries.
    const UINT64 room = *Room == 0 ? 16 : *Room * 2;
    if (!Grow(&Listing->names, Listing->count, room) || !Grow(&Listing->isDirectory, Listing->count, room) ||
        !Grow(&Listing->sizes, Listing->count, room) || !Grow(&Listing->modificationTimes, Listing->count, room))
      return FALSE;
    *Room = room;
  }
  // The name is copied before count moves, so a failed copy leaves no half-filled entry.
  CHAR16* copy = DuplicateWideString(Name);
  if (copy == nullptr) return FALSE;
  const UINT64 at = Listing->count++;
  const BOOLEAN directory = (Info.Attribute & EFI_FILE_DIRECTORY) != 0;
  Listing->names[at] = copy;
  Listing->isDirectory[at] = directory ? 1 : 0;
  Listing->sizes[at] = directory ? 0 : Info.FileSize;
  Listing->modificationTimes[at] = Info.ModificationTime;
  return TRUE;
}

// The filter may stand anywhere in the name: ".bin" also matches "a.bin.old". A null filter
// matches nothing.
BOOLEAN NameMatches(const CHAR16* Name, const CHAR16* Filter) {
  return Filter != nullptr && FindWideSubstring(Name, Filter) != nullptr;
}

}  // namespace

// List has to be the shared VolumeList, because the failure paths release through FreeVolumeList,
// which works on that record.
BOOLEAN EnumerateFileSystems(VolumeListRecord* List) {
  UINTN count = 0;
  EFI_HANDLE* found = nullptr;
  EFI_STATUS status = Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiSimpleFileSystemProtocolGuid),
                                               nullptr, &count, &found);
  if (EFI_ERROR(status) || count == 0 || found == nullptr) {
    FreePoolAndClear(&found);
    return FALSE;
  }
  List->handles = NewArray<EFI_HANDLE>(count);
  List->isUsb = NewArray<UINT8>(count);
  List->names = NewArray<CHAR16*>(count);
  List->sizedNames = NewArray<CHAR16*>(count);
  if (List->handles == nullptr || List->isUsb == nullptr || List->names == nullptr || List->sizedNames == nullptr) {
    FreePoolAndClear(&found);
    FreeVolumeList();
    return FALSE;
  }
  std::memcpy(List->handles, found, count * sizeof(EFI_HANDLE));
  FreePoolAndClear(&found);
  // Set before the first name is stored, so that a later FreeVolumeList walks the slots filled by
  // then.
  List->volumeCount = count;

  for (UINTN n = 0; n < count; ++n) {
    List->isUsb[n] = IsUsbVolume(List->handles[n]) ? 1 : 0;
    if (List->isUsb[n]) ++List->usbVolumeCount;
  }
  if (List->usbVolumeCount > 0) {
    // Sized by the count of all volumes, not of the USB ones, since FreeVolumeList walks these
    // arrays with volumeCount.
    List->usbNames = NewArray<CHAR16*>(count);
    List->usbSizedNames = NewArray<CHAR16*>(count);
    List->usbToVolume = NewArray<UINT64>(count);
    if (List->usbNames == nullptr || List->usbSizedNames == nullptr || List->usbToVolume == nullptr) {
      FreeVolumeList();
      return FALSE;
    }
  }

  CHAR16 work[kNameChars] = {};
  UINT64 ordinal = 0;
  for (UINTN n = 0; n < count; ++n) {
    FormatWideString(work, kNameChars, u"fs%d:\\", static_cast<UINT64>(n));
    List->names[n] = DuplicateWideString(work);
    const BOOLEAN usb = List->isUsb[n] != 0;
    if (usb) {
      List->usbNames[ordinal] = DuplicateWideString(work);
      // The way back from the USB order: if volume 2 is the first USB volume, usbToVolume[0] is 2.
      List->usbToVolume[ordinal] = n;
    }
    UINT64 megabytes = 0;
    const BOOLEAN sized = VolumeSizeMb(List->handles[n], &megabytes);
    if (sized) FormatWideString(work, kNameChars, u"fs%d:\\ [%d MB]", static_cast<UINT64>(n), megabytes);
    List->sizedNames[n] = DuplicateWideString(work);
    if (usb) {
      if (sized) FormatWideString(work, kNameChars, u"fs%d:\\ [%s %d MB]", ordinal, u"USB", megabytes);
      List->usbSizedNames[ordinal] = DuplicateWideString(work);
      ++ordinal;
    }
    // Every counted entry has all its names, or the list is no list.
    if (List->names[n] == nullptr || List->sizedNames[n] == nullptr ||
        (usb && (List->usbNames[ordinal - 1] == nullptr || List->usbSizedNames[ordinal - 1] == nullptr))) {
      FreeVolumeList();
      return FALSE;
    }
  }
  return TRUE;
}

// The old pointers are dropped, not freed, so an earlier list must go through FreeVolumeList
// first. EFI_UNSUPPORTED stands for no volumes and for a failed allocation alike.
EFI_STATUS BuildVolumeList() {
  VolumeList.volumeCount = 0;
  VolumeList.usbVolumeCount = 0;
  VolumeList.usbToVolume = nullptr;
  VolumeList.isUsb = nullptr;
  VolumeList.handles = nullptr;
  VolumeList.names = nullptr;
  VolumeList.sizedNames = nullptr;
  VolumeList.usbNames = nullptr;
  VolumeList.usbSizedNames = nullptr;
  if (Bs() == nullptr) return EFI_UNSUPPORTED;
  return EnumerateFileSystems(&VolumeList) && VolumeList.volumeCount > 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS FreeVolumeList() {
  // The strings go first, while volumeCount still tells how many slots to walk; the counts are
  // cleared at the end.
  FreeStrings(&VolumeList.names, VolumeList.volumeCount);
  FreeStrings(&VolumeList.sizedNames, VolumeList.volumeCount);
  FreeStrings(&VolumeList.usbNames, VolumeList.volumeCount);
  FreeStrings(&VolumeList.usbSizedNames, VolumeList.volumeCount);
  FreePoolAndClear(&VolumeList.usbToVolume);
  FreePoolAndClear(&VolumeList.isUsb);
  FreePoolAndClear(&VolumeList.handles);
  VolumeList.volumeCount = 0;
  VolumeList.usbVolumeCount = 0;
  return EFI_SUCCESS;
}

EFI_STATUS BuildVolumeListCounted(UINT64* VolumeCount) {
  const EFI_STATUS status = BuildVolumeList();
  // After a failed build this is 0.
  if (VolumeCount != nullptr) *VolumeCount = VolumeList.volumeCount;
  return status;
}

// Takes what stands before the first colon, strips the letters "fs" and spaces, and reads digits
// up to the first other character: "fs12:\a.bin" gives 12. No colon or an overflow gives all ones,
// which no volume count exceeds; a prefix without digits gives 0.
UINT64 ParseVolumeIndex(const CHAR16* Path) {
  constexpr UINT64 kInvalid = ~static_cast<UINT64>(0);
  if (Path == nullptr) return kInvalid;
  UINTN end = 0;
  while (Path[end] != 0 && Path[end] != u':') ++end;
  if (Path[end] != u':') return kInvalid;
  UINTN start = 0;
  while (start < end && Path[start] == u'f') ++start;
  while (end > start && Path[end - 1] == u'f') --end;
  while (start < end && Path[start] == u's') ++start;
  while (end > start && Path[end - 1] == u's') --end;
  while (start < end && Path[start] == u' ') ++start;
  UINT64 value = 0;
  constexpr UINT64 kTenth = kInvalid / 10;  // 1,844,674,407,370,955,161
  for (UINTN i = start; i < end && Path[i] >= u'0' && Path[i] <= u'9'; ++i) {
    const UINT64 digit = static_cast<UINT64>(Path[i] - u'0');
    // The largest 64-bit value ends in 5, so at a tenth of it a next digit of 6 or more would wrap
    // around.
    if (value > kTenth || (value == kTenth && digit > 5)) return kInvalid;
    value = value * 10 + digit;
  }
  return value;
}

EFI_FILE_PROTOCOL* OpenVolumeFile(const VolumeListRecord* List, const CHAR16* Path, UINT64 Mode) {
  if (List == nullptr || Path == nullptr || List->volumeCount == 0 || List->handles == nullptr) return nullptr;
  const UINT64 index = ParseVolumeIndex(Path);
  if (index >= List->volumeCount) return nullptr;
  // The name starts at the first backslash and keeps it: "fs2:\dir\a.bin" opens "\dir\a.bin" from
  // the root. A path without one is refused.
  const CHAR16* name = Path;
  while (*name != 0 && *name != u'\\') ++name;
  if (*name == 0) return nullptr;
  VOID* iface = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(List->handles[index], const_cast<EFI_GUID*>(&gEfiSimpleFileSystemProtocolGuid),
                                     &iface)) ||
      iface == nullptr)
    return nullptr;
  auto* fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(iface);
  EFI_FILE_PROTOCOL* root = nullptr;
  if (EFI_ERROR(fs->OpenVolume(fs, &root)) || root == nullptr) return nullptr;
  EFI_FILE_PROTOCOL* file = nullptr;
  const EFI_STATUS status = root->Open(root, &file, name, Mode, 0);
  // An open file does not depend on the root's handle, so the root is closed on success and
  // failure alike.
  root->Close(root);
  if (EFI_ERROR(status) || file == nullptr) return nullptr;
  if (Mode == EFI_FILE_MODE_READ) file->SetPosition(file, 0);
  return file;
}

// Returns the bytes read, with a new buffer the caller must free. 0 means an empty file or a
// failure, and then *Data and *Size are untouched.
UINTN ReadWholeFile(EFI_FILE_PROTOCOL* File, UINT8** Data, UINTN* Size, UINTN InfoSize) {
  if (File == nullptr || Data == nullptr || Size == nullptr) return 0;
  if (EFI_ERROR(File->SetPosition(File, 0))) return 0;
  UINTN infoSize = InfoSize == 0 ? kFileInfoSize : InfoSize;
  VOID* info = AllocateZeroedBuffer(infoSize);
  if (info == nullptr) return 0;
  EFI_STATUS status = File->GetInfo(File, &gEfiFileInfoGuid, &infoSize, info);
  // GetInfo has put the size it needs into infoSize; the cap keeps a wild value from being
  // allocated.
  if (status == EFI_BUFFER_TOO_SMALL && infoSize <= kMostFileInfoSize) {
    FreePoolAndClear(&info);
    info = AllocateZeroedBuffer(infoSize);
    status = info == nullptr ? EFI_OUT_OF_RESOURCES : File->GetInfo(File, &gEfiFileInfoGuid, &infoSize, info);
  }
  UINT64 fileSize = 0;
  if (!EFI_ERROR(status) && infoSize >= SIZE_OF_EFI_FILE_INFO)
    std::memcpy(&fileSize, static_cast<UINT8*>(info) + offsetof(EFI_FILE_INFO, FileSize), sizeof fileSize);
  FreePoolAndClear(&info);
  if (EFI_ERROR(status) || fileSize == 0 || fileSize > MAX_UINTN / 2) return 0;
  UINT8* buffer = static_cast<UINT8*>(AllocateZeroedBuffer(static_cast<UINTN>(fileSize)));
  if (buffer == nullptr) return 0;
  UINTN read = static_cast<UINTN>(fileSize);
  // Read replaces the count with what it delivered. A short read is accepted, so *Size can be
  // below the file's size.
  if (EFI_ERROR(File->Read(File, &read, buffer)) || read == 0 || read > fileSize) {
    FreePoolAndClear(&buffer);
    return 0;
  }
  *Data = buffer;
  *Size = read;
  return read;
}

// Writes from offset 0 and does not shorten the file: 100 bytes over a 300-byte file leave the
// last 200 as they were.
UINTN WriteWholeFile(EFI_FILE_PROTOCOL* File, const UINT8* Data, UINTN* Written, UINTN Size) {
  if (File == nullptr || Data == nullptr || Written == nullptr) return 0;
  if (EFI_ERROR(File->SetPosition(File, 0))) return 0;
  UINTN size = Size;
  if (EFI_ERROR(File->Write(File, &size, const_cast<UINT8*>(Data)))) return 0;
  *Written = size;
  return size;
}

// Null means the directory did not open or the listing had no memory. An error later on ends the
// loop, and the entries gathered so far are returned.
DirectoryListing* ListDirectory(const VolumeListRecord* List, const CHAR16* DirectoryPath,
                                const CHAR16* const Filters[2]) {
  EFI_FILE_PROTOCOL* directory = OpenVolumeFile(List, DirectoryPath, EFI_FILE_MODE_READ);
  if (directory == nullptr) return nullptr;
  auto* listing = static_cast<DirectoryListing*>(AllocateZeroedBuffer(sizeof(DirectoryListing)));
  UINTN room = kFileInfoSize;
  UINT8* info = static_cast<UINT8*>(AllocateZeroedBuffer(room));
  UINT64 slots = 0;
  while (listing != nullptr && info != nullptr && listing->count < kMaxDirectoryEntries) {
    UINTN size = room;
    EFI_STATUS status = directory->Read(directory, &size, info);
    // The entry is not consumed when the buffer is too small, so the second Read gets the same
    // one.
    if (status == EFI_BUFFER_TOO_SMALL || (!EFI_ERROR(status) && size > room)) {
      if (size > kMostFileInfoSize) break;
      UINT8* grown = static_cast<UINT8*>(ReallocateBuffer(info, room, size));
      if (grown == nullptr) break;
      info = grown;
      room = size;
      status = directory->Read(directory, &size, info);
    }
    // A successful Read of size 0 is the end of the directory.
    if (EFI_ERROR(status) || size == 0 || size < SIZE_OF_EFI_FILE_INFO || size > room) break;
    EFI_FILE_INFO record;
    std::memcpy(&record, info, sizeof record);
    // The name ends within what was read, whatever the record says.
    const UINTN nameChars = (size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
    CHAR16* name = reinterpret_cast<CHAR16*>(info + SIZE_OF_EFI_FILE_INFO);
    if (nameChars == 0) continue;
    // For 92 bytes read, 12 belong to the name: 6 characters, and index 5 becomes the NUL.
    name[nameChars - 1] = 0;
    // The directory's own entry is skipped, while ".." stays in the listing as a directory.
    if (name[0] == u'.' && name[1] == 0) continue;
    const BOOLEAN directoryEntry = (record.Attribute & EFI_FILE_DIRECTORY) != 0;
    // Directories pass whatever the filters say; a file needs one of the two to match, so with
    // null Filters no file is listed.
    if (!directoryEntry && !NameMatches(name, Filters == nullptr ? nullptr : Filters[0]) &&
        !NameMatches(name, Filters == nullptr ? nullptr : Filters[1]))
      continue;
    if (!Append(listing, &slots, record, name)) break;
  }
  directory->Close(directory);
  FreePoolAndClear(&info);
  return listing;
}

VOID FreeDirectoryListing(DirectoryListing** Listing) {
  if (Listing == nullptr || *Listing == nullptr) return;
  DirectoryListing* listing = *Listing;
  // The strings need listing->count, so they go before the record itself, whose release also nulls
  // the caller's pointer.
  FreeStrings(&listing->names, listing->count);
  FreePoolAndClear(&listing->isDirectory);
  FreePoolAndClear(&listing->sizes);
  FreePoolAndClear(&listing->modificationTimes);
  FreePoolAndClear(Listing);
}

VOID ResetVolumeAccessState() { FreeVolumeList(); }
