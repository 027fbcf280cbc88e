#include "gui/media/FilePort.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "gui/media/BuiltInFont.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

// Longest name or path taken, in bytes without the terminator.
constexpr UINTN kMaxNameLength = 512;
// Leaves 64 bytes for the label, 32 characters with its terminator; a longer label takes the
// second pass in ReadInfo.
constexpr UINTN kFsInfoFirstSize = SIZE_OF_EFI_FILE_SYSTEM_INFO + 64;

constexpr char kSignatureBefore[4] = {'A', 'F', 'M', 'K'};
constexpr char kSignatureAfter[4] = {'V', 'Z', 'M', 'D'};
// The record lies 8 bytes into its block (its signature in the 4 just before), so it stays
// aligned; the second signature follows it.
constexpr UINTN kRecordOffset = 8;

// Data and Size are functions, called when the entry is opened; a null Data or a zero Size makes
// that open fail.
struct MemoryFileEntry {
  const char* Name;
  const UINT8* (*Data)();
  UINT32 (*Size)();
};

const MemoryFileEntry kMemoryFiles[] = {
    {kBuiltInFontName, BuiltInFontData, BuiltInFontSize},
};

// Result of the last scan. FsInfo runs parallel to FileSystems and shares its count: entry i
// describes handle i. VolumeOfName indexes FsInfo without a null check, so a nonzero
// FileSystemCount must come with an allocated FsInfo once a scan has ended.
struct FileDeviceLists {
  EFI_HANDLE* BlockIo;
  UINTN BlockIoCount;
  EFI_HANDLE* FirmwareVolumes;
  UINTN FirmwareVolumeCount;
  EFI_HANDLE* LoadFile;
  UINTN LoadFileCount;
  EFI_HANDLE* FileSystems;
  UINTN FileSystemCount;
  EFI_FILE_SYSTEM_INFO** FsInfo;  // one per file system; null where it could not be read
};

FileDeviceLists gFileDevices = {};

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

VOID FreeDeviceLists() {
  if (gFileDevices.FsInfo != nullptr) {
    // The records are reachable only through this array, so they go before it, and before the
    // count that bounds the loop is cleared.
    for (UINTN i = 0; i < gFileDevices.FileSystemCount; ++i) FreePoolAndClear(&gFileDevices.FsInfo[i]);
  }
  FreePoolAndClear(&gFileDevices.FsInfo);
  FreePoolAndClear(&gFileDevices.BlockIo);
  FreePoolAndClear(&gFileDevices.FirmwareVolumes);
  FreePoolAndClear(&gFileDevices.LoadFile);
  FreePoolAndClear(&gFileDevices.FileSystems);
  gFileDevices = {};
}

VOID ListHandles(const EFI_GUID* Protocol, EFI_HANDLE** Handles, UINTN* Count) {
  *Handles = nullptr;
  *Count = 0;
  EFI_STATUS status = Bs()->LocateHandleBuffer(ByProtocol, Protocol, nullptr, Count, Handles);
  // Finding no handle at all is reported as an error too, so a protocol nobody offers simply gives
  // an empty list.
  if (EFI_ERROR(status)) {
    *Handles = nullptr;
    *Count = 0;
  }
}

// The information record of an open file or volume, grown once when the first size is too small.
VOID* ReadInfo(EFI_FILE_PROTOCOL* File, const EFI_GUID* Type, UINTN FirstSize, UINTN MinimumSize) {
  UINTN size = FirstSize;
  VOID* buffer = AllocateZeroedBuffer(size);
  if (buffer == nullptr) return nullptr;
  EFI_STATUS status = File->GetInfo(File, Type, &size, buffer);
  // On this status GetInfo has stored the size it needs in size. One that is not larger than the
  // first would gain nothing from a retry, so it falls through to the failure below.
  if (status == EFI_BUFFER_TOO_SMALL && size > FirstSize) {
    FreePoolAndClear(&buffer);
    // Room for a terminator the record may lack.
    const UINTN room = size + sizeof(CHAR16);
    buffer = AllocateZeroedBuffer(room);
    if (buffer == nullptr) return nullptr;
    // Passes size, not room: the extra CHAR16 at the end stays zero and terminates a string that
    // fills the record.
    status = File->GetInfo(File, Type, &size, buffer);
  }
  if (EFI_ERROR(status) || size < MinimumSize) {
    FreePoolAndClear(&buffer);
    return nullptr;
  }
  return buffer;
}

EFI_FILE_SYSTEM_INFO* ReadFsInfo(EFI_FILE_PROTOCOL* Root) {
  auto* info = static_cast<EFI_FILE_SYSTEM_INFO*>(
      ReadInfo(Root, &gEfiFileSystemInfoGuid, kFsInfoFirstSize, SIZE_OF_EFI_FILE_SYSTEM_INFO));
  if (info == nullptr) return nullptr;
  // The label runs to the record's end at most: make sure a terminator lies inside the buffer.
  UINT64 recorded = info->Size;
  // The record's own Size field is what LabelOf computes with. The lower limit keeps its
  // subtraction from wrapping, and the upper one turns away absurd sizes.
  if (recorded < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16) || recorded > kFsInfoFirstSize * 64) {
    FreePoolAndClear(&info);
    return nullptr;
  }
  return info;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystemOf(EFI_HANDLE Handle) {
  VOID* protocol = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &protocol))) return nullptr;
  return static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(protocol);
}

// The label's characters as the volume reports them, within its record.
const CHAR16* LabelOf(const EFI_FILE_SYSTEM_INFO* Info, UINTN* Length) {
  *Length = 0;
  if (Info == nullptr) return nullptr;
  const auto* label =
      reinterpret_cast<const CHAR16*>(reinterpret_cast<const UINT8*>(Info) + SIZE_OF_EFI_FILE_SYSTEM_INFO);
  // Size counts the fixed part as well; what remains, in whole characters, is the most the label
  // can have.
  const UINTN room = static_cast<UINTN>((Info->Size - SIZE_OF_EFI_FILE_SYSTEM_INFO) / sizeof(CHAR16));
  while (*Length < room && label[*Length] != 0) ++*Length;
  return label;
}

// The volume a path's part before ":" names, or -1. "fsN" (either case) is always volume N;
// any other part must equal a whole label, "_" standing for a space.
INTN VolumeOfName(const char* Name, UINTN Length) {
  if (Length == 0) return -1;
  if (Length > 2 && (Name[0] == 'f' || Name[0] == 'F') && (Name[1] == 's' || Name[1] == 'S')) {
    UINTN number = 0;
    UINTN i = 2;
    for (; i < Length && Name[i] >= '0' && Name[i] <= '9'; ++i) {
      number = number * 10 + static_cast<UINTN>(Name[i] - '0');
      // Checked after every digit, which also keeps number from overflowing. With three volumes
      // "fs2" gives 2, while "fs3" gives -1 even if some volume is labelled "fs3".
      if (number >= gFileDevices.FileSystemCount) return -1;
    }
    if (i == Length) return static_cast<INTN>(number);
  }
  // Labels are compared with case, and the first match wins when two volumes share one. A volume
  // whose record could not be read has no label and can be reached only by number.
  for (UINTN v = 0; v < gFileDevices.FileSystemCount; ++v) {
    UINTN labelLength = 0;
    const CHAR16* label = LabelOf(gFileDevices.FsInfo[v], &labelLength);
    if (label == nullptr || labelLength != Length) continue;
    UINTN i = 0;
    for (; i < Length; ++i) {
      // The cast through UINT8 keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
      // 0x00E9, not 0xFFE9.
      const CHAR16 wanted = Name[i] == '_' ? u' ' : static_cast<CHAR16>(static_cast<UINT8>(Name[i]));
      if (label[i] != wanted) break;
    }
    if (i == Length) return static_cast<INTN>(v);
  }
  return -1;
}

FileHandleRecord* NewRecord() {
  // Layout: 4 unused bytes, the first signature, the record at offset 8, then the second signature
  // in the last 4 bytes. FreeRecord and SignaturesHold rely on the same offsets.
  auto* block = static_cast<UINT8*>(AllocateZeroedBuffer(kRecordOffset + sizeof(FileHandleRecord) + 4));
  if (block == nullptr) return nullptr;
  memcpy(block + kRecordOffset - 4, kSignatureBefore, 4);
  memcpy(block + kRecordOffset + sizeof(FileHandleRecord), kSignatureAfter, 4);
  return reinterpret_cast<FileHandleRecord*>(block + kRecordOffset);
}

// Tells a record made by NewRecord from other pointers by the marks around it. It reads 4 bytes on
// either side, so the pointer must at least lead to readable memory.
BOOLEAN SignaturesHold(const FileHandleRecord* Handle) {
  if (Handle == nullptr) return FALSE;
  const auto* record = reinterpret_cast<const UINT8*>(Handle);
  return memcmp(record - 4, kSignatureBefore, 4) == 0 &&
         memcmp(record + sizeof(FileHandleRecord), kSignatureAfter, 4) == 0;
}

// Frees a record at any stage of its construction, which is why File may still be null here. The
// caller must already know that Handle came from NewRecord, as the signatures are not checked.
VOID FreeRecord(FileHandleRecord* Handle) {
  FreePoolAndClear(&Handle->DevicePath);
  FreePoolAndClear(&Handle->FsInfo);
  FreePoolAndClear(&Handle->FileInfo);
  if (Handle->File != nullptr) Handle->File->Close(Handle->File);
  VOID* block = reinterpret_cast<UINT8*>(Handle) - kRecordOffset;
  // Wipes both signatures along with the record, so the old bytes no longer pass SignaturesHold.
  // This has to happen while the block is still allocated.
  memset(block, 0, kRecordOffset + sizeof(FileHandleRecord) + 4);
  FreePoolAndClear(&block);
}

// "fsN:\" and Rest into Out (of OutSize bytes); false when it does not fit.
BOOLEAN ComposeVolumePath(UINTN Number, const char* Rest, char* Out, UINTN OutSize) {
  char digits[24];
  UINTN count = 0;
  // Digits come out lowest first and are copied back in reverse: 12 is stored as '2', '1' and
  // written "12". The do loop gives volume 0 its one digit.
  do {
    digits[count++] = static_cast<char>('0' + Number % 10);
    Number /= 10;
  } while (Number != 0);
  const UINTN restLength = strnlen(Rest, kMaxNameLength + 1);
  // Counts "fs", the digits, ":\", the rest and the terminator. For volume 12 and "a.txt" that is
  // 2 + 2 + 2 + 5 + 1 = 12 bytes.
  if (restLength > kMaxNameLength || 2 + count + 2 + restLength + 1 > OutSize) return FALSE;
  UINTN at = 0;
  Out[at++] = 'f';
  Out[at++] = 's';
  while (count != 0) Out[at++] = digits[--count];
  Out[at++] = ':';
  Out[at++] = '\\';
  memcpy(Out + at, Rest, restLength + 1);
  return TRUE;
}

// Step b of the search: the rest names a volume itself ("FSn:\x"). Returns where the path after
// "\" starts, or null.
const char* ExplicitVolumePath(const char* Name, const char* Rest) {
  if (strnlen(Name, 10) <= 9) return nullptr;
  if (!((Rest[0] == 'F' || Rest[0] == 'f') && (Rest[1] == 'S' || Rest[1] == 's'))) return nullptr;
  UINTN i = 2;
  if (Rest[i] < '0' || Rest[i] > '9') return nullptr;
  while (Rest[i] >= '0' && Rest[i] <= '9') ++i;
  // The tests run left to right and stop at a terminator, so nothing past it is read. "fs1:\a\b"
  // has its colon at index 3 and gives "a\b", from index 5.
  if (Rest[i] != ':' || Rest[i + 1] != '\\' || Rest[i + 2] == 0) return nullptr;
  return Rest + i + 2;
}

// Compares the scheme without regard to case. It reads 7 bytes unconditionally, so the caller must
// have checked the length.
BOOLEAN HasFilePrefix(const char* Name) {
  static constexpr char kLetters[] = "file";
  for (UINTN i = 0; i < 4; ++i) {
    char c = Name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLetters[i]) return FALSE;
  }
  return Name[4] == ':' && Name[5] == '/' && Name[6] == '/';
}

// Takes over Handle: the stream owns it on success, and it is closed here on failure, so the
// caller has nothing to release either way.
FileLayerStream* StreamOverHandle(FileHandleRecord* Handle, UINT16 Mode) {
  if (Handle == nullptr) return nullptr;
  // The stream's Size has 32 bits; a file of 4 GiB or more is refused rather than cut to its low
  // half.
  if (Handle->FileSize > 0xFFFFFFFFULL) {
    FileLayerCloseHandle(Handle);
    return nullptr;
  }
  auto* stream = static_cast<FileLayerStream*>(AllocateZeroedBuffer(sizeof(FileLayerStream)));
  if (stream == nullptr) {
    FileLayerCloseHandle(Handle);
    return nullptr;
  }
  stream->Mode = Mode;
  stream->Size = static_cast<UINT32>(Handle->FileSize);
  stream->Kind = kFileStreamVolume;
  stream->Handle = Handle;
  return stream;
}

// The number of the volume the driver was loaded from, or -1.
INTN DriverVolume() {
  if (PlatformServices.ImageHandle == nullptr) return -1;
  VOID* protocol = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(PlatformServices.ImageHandle, &gEfiLoadedImageProtocolGuid, &protocol))) {
    return -1;
  }
  EFI_HANDLE device = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(protocol)->DeviceHandle;
  if (device == nullptr) return -1;
  // A driver loaded from something other than a listed file system, such as a firmware volume,
  // finds no match and gets -1. The lists must have been scanned before.
  for (UINTN i = 0; i < gFileDevices.FileSystemCount; ++i) {
    if (gFileDevices.FileSystems[i] == device) return static_cast<INTN>(i);
  }
  return -1;
}

}  // namespace

// Splits at the first colon and rebuilds the rest as an absolute path with single backslashes:
// "fs0:a/./b" gives *VolumeEnd 3 and "\a\b". Both slashes separate parts, while empty parts and
// "." vanish. OutSize counts characters, terminator included. On failure *VolumeEnd and Out may
// already have been written.
BOOLEAN SplitFilePath(const char* Path, UINTN* VolumeEnd, CHAR16* Out, UINTN OutSize) {
  if (Path == nullptr || VolumeEnd == nullptr || Out == nullptr || OutSize < 2) return FALSE;
  const UINTN length = strnlen(Path, kMaxNameLength + 1);
  if (length > kMaxNameLength) return FALSE;
  const char* colon = static_cast<const char*>(memchr(Path, ':', length));
  if (colon == nullptr) return FALSE;
  *VolumeEnd = static_cast<UINTN>(colon - Path);
  UINTN at = 0;
  const char* p = colon + 1;
  const char* end = Path + length;
  while (p < end) {
    const char* partEnd = p;
    while (partEnd < end && *partEnd != '\\' && *partEnd != '/') ++partEnd;
    const UINTN partLength = static_cast<UINTN>(partEnd - p);
    // Refused rather than resolved, so the path handed to the volume never climbs.
    if (partLength == 2 && p[0] == '.' && p[1] == '.') return FALSE;
    if (partLength != 0 && !(partLength == 1 && p[0] == '.')) {
      // Room for the backslash, the part and the terminator, which is written only after the loop.
      if (at + 1 + partLength + 1 > OutSize) return FALSE;
      Out[at++] = u'\\';
      for (UINTN i = 0; i < partLength; ++i) {
        const UINT8 c = static_cast<UINT8>(p[i]);
        // Control characters cannot be part of a name, and a second colon would be another volume
        // prefix inside the path.
        if (c < 0x20 || c == 0x7F || c == ':') return FALSE;
        Out[at++] = c;
      }
    }
    p = partEnd < end ? partEnd + 1 : partEnd;
  }
  // Nothing was left after the colon, as in "fs0:" or "fs0:\.", so the path means the volume's
  // root. The initial OutSize check keeps room for this case.
  if (at == 0) Out[at++] = u'\\';
  Out[at] = 0;
  return TRUE;
}

// Rebuilds every list from the handles present now, so media that came or went are seen. All
// earlier volume numbers and FsInfo pointers are void afterwards, even when it fails.
EFI_STATUS RescanFileDevices() {
  FreeDeviceLists();
  if (Bs() == nullptr) return EFI_NOT_READY;
  ListHandles(&gEfiBlockIoProtocolGuid, &gFileDevices.BlockIo, &gFileDevices.BlockIoCount);
  ListHandles(&gEfiFirmwareVolume2ProtocolGuid, &gFileDevices.FirmwareVolumes, &gFileDevices.FirmwareVolumeCount);
  ListHandles(&gEfiLoadFileProtocolGuid, &gFileDevices.LoadFile, &gFileDevices.LoadFileCount);
  ListHandles(&gEfiSimpleFileSystemProtocolGuid, &gFileDevices.FileSystems, &gFileDevices.FileSystemCount);
  if (gFileDevices.FileSystemCount == 0) return EFI_SUCCESS;
  gFileDevices.FsInfo = static_cast<EFI_FILE_SYSTEM_INFO**>(
      AllocateZeroedBuffer(gFileDevices.FileSystemCount * sizeof(EFI_FILE_SYSTEM_INFO*)));
  // Drops the handle lists too: a nonzero FileSystemCount without FsInfo would make VolumeOfName
  // read through null.
  if (gFileDevices.FsInfo == nullptr) {
    FreeDeviceLists();
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN i = 0; i < gFileDevices.FileSystemCount; ++i) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs = FileSystemOf(gFileDevices.FileSystems[i]);
    EFI_FILE_PROTOCOL* root = nullptr;
    // A volume that does not open keeps its place with a null record, so the numbers of the
    // volumes after it do not shift.
    if (fs == nullptr || EFI_ERROR(fs->OpenVolume(fs, &root)) || root == nullptr) continue;
    gFileDevices.FsInfo[i] = ReadFsInfo(root);
    root->Close(root);
  }
  return EFI_SUCCESS;
}

UINTN FileVolumeCount() { return gFileDevices.FileSystemCount; }

EFI_HANDLE FileVolumeHandle(UINTN Number) {
  return Number < gFileDevices.FileSystemCount ? gFileDevices.FileSystems[Number] : nullptr;
}

// Opens an existing file from "volume:path" and returns a record the caller ends with
// FileLayerCloseHandle. Every failure returns null with nothing left open. Position starts at 0
// from the zeroed block.
FileHandleRecord* FileLayerOpenPath(const char* Path, UINT16 Mode) {
  if (Path == nullptr || (Mode & (kFileLayerRead | kFileLayerWrite)) == 0) return nullptr;
  if (EFI_ERROR(RescanFileDevices())) return nullptr;
  // Large enough for the longest path plus a leading backslash that SplitFilePath may add and the
  // terminator.
  CHAR16 filePath[kMaxNameLength + 2];
  UINTN volumeEnd = 0;
  if (!SplitFilePath(Path, &volumeEnd, filePath, sizeof filePath / sizeof filePath[0])) return nullptr;
  const INTN number = VolumeOfName(Path, volumeEnd);
  if (number < 0) return nullptr;
  EFI_HANDLE volume = gFileDevices.FileSystems[number];

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs = FileSystemOf(volume);
  if (fs == nullptr) return nullptr;
  FileHandleRecord* record = NewRecord();
  if (record == nullptr) return nullptr;
  record->Kind = kFileHandleSimpleFs;
  record->Volume = volume;
  VOID* blockIo = nullptr;
  if (!EFI_ERROR(Bs()->HandleProtocol(volume, &gEfiBlockIoProtocolGuid, &blockIo)) && blockIo != nullptr &&
      static_cast<EFI_BLOCK_IO_PROTOCOL*>(blockIo)->Media != nullptr) {
    memcpy(&record->Media, static_cast<EFI_BLOCK_IO_PROTOCOL*>(blockIo)->Media, sizeof record->Media);
  }
  record->DevicePath = AppendFilePathNode(volume, filePath);
  EFI_FILE_PROTOCOL* root = nullptr;
  BOOLEAN opened = FALSE;
  if (record->DevicePath != nullptr && !EFI_ERROR(fs->OpenVolume(fs, &root)) && root != nullptr) {
    record->FsInfo = ReadFsInfo(root);
    UINT64 openMode = EFI_FILE_MODE_READ;
    // UEFI has no write-only mode, so write is added to read. The create bit is not set, so a
    // missing file fails to open instead of being made.
    if ((Mode & kFileLayerWrite) != 0) openMode |= EFI_FILE_MODE_WRITE;
    if (record->FsInfo != nullptr && !EFI_ERROR(root->Open(root, &record->File, filePath, openMode, 0)) &&
        record->File != nullptr) {
      record->FileInfo = static_cast<EFI_FILE_INFO*>(
          ReadInfo(record->File, &gEfiFileInfoGuid, sizeof(EFI_FILE_INFO) + 256, sizeof(EFI_FILE_INFO)));
      // A directory is no file the kit can read.
      if (record->FileInfo != nullptr && (record->FileInfo->Attribute & EFI_FILE_DIRECTORY) == 0) {
        record->FileSize = record->FileInfo->FileSize;
        record->Limit = record->FileSize;
        opened = TRUE;
      }
    } else {
      // A failed Open may have left something here, and FreeRecord closes any File that is not
      // null.
      record->File = nullptr;
    }
    // The opened file has a handle of its own and stays usable after the root is closed.
    root->Close(root);
  }
  if (!opened) {
    FreeRecord(record);
    return nullptr;
  }
  return record;
}

UINT64 FileLayerGetSize(FileHandleRecord* Handle) { return SignaturesHold(Handle) ? Handle->FileSize : 0; }

// Moves within 0 to Limit, the end itself included. Seeking from the end takes only offset 0.
EFI_STATUS FileLayerSeekHandle(FileHandleRecord* Handle, INT64 Offset, UINT32 Whence) {
  if (!SignaturesHold(Handle)) return EFI_INVALID_PARAMETER;
  UINT64 target = 0;
  switch (Whence) {
    case kFileSeekSet:
      if (Offset < 0) return EFI_NOT_FOUND;
      target = static_cast<UINT64>(Offset);
      break;
    case kFileSeekCurrent:
      // Adding 1 before negating keeps the lowest INT64 from overflowing. At position 10 with
      // offset -3 the distance is 2 + 1 = 3, which fits, and the unsigned sum below wraps round to
      // 7.
      if (Offset < 0 && static_cast<UINT64>(-(Offset + 1)) + 1 > Handle->Position) return EFI_NOT_FOUND;
      target = Handle->Position + static_cast<UINT64>(Offset);
      if (Offset > 0 && target < Handle->Position) return EFI_NOT_FOUND;
      break;
    case kFileSeekEnd:
      if (Offset != 0) return EFI_UNSUPPORTED;
      target = Handle->Limit;
      break;
    default: return EFI_INVALID_PARAMETER;
  }
  if (target > Handle->Limit) return EFI_NOT_FOUND;
  // The volume moves first and Position follows only on success, so the two stay in step when
  // SetPosition fails.
  EFI_STATUS status = Handle->File->SetPosition(Handle->File, target);
  if (EFI_ERROR(status)) return status;
  Handle->Position = target;
  return EFI_SUCCESS;
}

// Reads exactly *Count bytes or returns an error; on a failure partway, *Count and Position tell
// how far it got.
EFI_STATUS FileLayerReadHandle(FileHandleRecord* Handle, VOID* Buffer, UINTN* Count) {
  if (!SignaturesHold(Handle) || Count == nullptr || (Buffer == nullptr && *Count != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN wanted = *Count;
  // Testing wanted alone first keeps the subtraction from wrapping. With Limit 100 and Position
  // 90, a request for 20 is refused whole, as 90 > 80, and the volume is not asked.
  if (wanted > Handle->Limit || Handle->Position > Handle->Limit - wanted) {
    *Count = 0;
    return EFI_END_OF_FILE;
  }
  // A volume may hand out fewer bytes than asked for; keep reading until all are there.
  UINTN done = 0;
  while (done < wanted) {
    UINTN chunk = wanted - done;
    EFI_STATUS status = Handle->File->Read(Handle->File, &chunk, static_cast<UINT8*>(Buffer) + done);
    // A chunk of 0 would loop for ever, and one larger than asked would wrap the remaining count.
    if (EFI_ERROR(status) || chunk == 0 || chunk > wanted - done) {
      if (!EFI_ERROR(status) && chunk <= wanted - done) done += chunk;
      Handle->Position += done;
      *Count = done;
      return EFI_ERROR(status) ? status : EFI_END_OF_FILE;
    }
    done += chunk;
  }
  Handle->Position += done;
  *Count = done;
  return EFI_SUCCESS;
}

EFI_STATUS FileLayerCloseHandle(FileHandleRecord* Handle) {
  if (!SignaturesHold(Handle)) return EFI_INVALID_PARAMETER;
  FreeRecord(Handle);
  return EFI_SUCCESS;
}

FileLayerStream* FileLayerEntry(const char* Name) { return FileLayerOpen(Name, kFileLayerRead); }

FileLayerStream* FileLayerOpen(const char* Name, UINT16 Mode) {
  if (Name == nullptr) return nullptr;
  const UINTN nameLength = strnlen(Name, kMaxNameLength + 1);
  if (nameLength > kMaxNameLength) return nullptr;
  if (nameLength >= 7 && HasFilePrefix(Name)) {
    const char* rest = Name + 7;
    char path[kMaxNameLength + 32];
    // DriverVolume only searches the lists, so they must be filled before it is asked.
    if (EFI_ERROR(RescanFileDevices())) return nullptr;
    const INTN own = DriverVolume();
    if (own >= 0 && ComposeVolumePath(static_cast<UINTN>(own), rest, path, sizeof path)) {
      if (FileHandleRecord* handle = FileLayerOpenPath(path, Mode)) return StreamOverHandle(handle, Mode);
    }
    const char* tail = ExplicitVolumePath(Name, rest);
    if (tail != nullptr) {
      if (FileHandleRecord* handle = FileLayerOpenPath(rest, Mode)) return StreamOverHandle(handle, Mode);
    } else {
      tail = rest;
    }
    // The opens above rescanned: take the count afresh at each step.
    for (UINTN v = 0; v < FileVolumeCount(); ++v) {
      if (static_cast<INTN>(v) == own) continue;
      if (!ComposeVolumePath(v, tail, path, sizeof path)) break;
      if (FileHandleRecord* handle = FileLayerOpenPath(path, Mode)) return StreamOverHandle(handle, Mode);
    }
    return nullptr;
  }
  // The whole name must match, case included.
  for (const MemoryFileEntry& entry : kMemoryFiles) {
    const UINTN entryLength = strlen(entry.Name);
    if (entryLength != nameLength || memcmp(entry.Name, Name, entryLength) != 0) continue;
    const UINT8* data = entry.Data();
    if (data == nullptr || entry.Size() == 0) return nullptr;
    auto* stream = static_cast<FileLayerStream*>(AllocateZeroedBuffer(sizeof(FileLayerStream)));
    if (stream == nullptr) return nullptr;
    stream->Data = data;
    stream->Mode = Mode;
    stream->Size = entry.Size();
    stream->Kind = kFileStreamMemory;
    return stream;
  }
  return nullptr;
}

// Gives Count or 0, with no short count in between; a request that runs past the end therefore
// yields 0.
UINTN FileLayerRead(FileLayerStream* Stream, VOID* Buffer, UINTN Count) {
  if (Stream == nullptr || (Buffer == nullptr && Count != 0)) return 0;
  if (Stream->Kind == kFileStreamMemory) {
    // Count is compared with Size first, so Size - Count cannot wrap.
    if (Count > Stream->Size || Stream->Position > Stream->Size - Count) return 0;
    const UINT8* from = Stream->Data + Stream->Position;
    if (Buffer != from && Count != 0) memmove(Buffer, from, Count);
    Stream->Position += static_cast<UINT32>(Count);
    return Count;
  }
  UINTN read = Count;
  if (EFI_ERROR(FileLayerReadHandle(Stream->Handle, Buffer, &read)) || read != Count) return 0;
  return Count;
}

EFI_STATUS FileLayerSeek(FileLayerStream* Stream, INT64 Offset, UINT32 Whence) {
  if (Stream == nullptr) return EFI_INVALID_PARAMETER;
  // Volume streams keep their position in the handle; the stream's own Position serves memory
  // streams only.
  if (Stream->Kind != kFileStreamMemory) {
    if (Whence > kFileSeekEnd) return EFI_INVALID_PARAMETER;
    return FileLayerSeekHandle(Stream->Handle, Offset, Whence);
  }
  INT64 target = 0;
  switch (Whence) {
    case kFileSeekSet: target = Offset; break;
    case kFileSeekCurrent:
      // Only a large positive offset can overflow, since Position is never negative. A negative
      // one is caught after the sum: position 5 and offset -6 give -1, which is refused.
      if (Offset > INT64(0x7FFFFFFFFFFFFFFF) - INT64(Stream->Position)) return EFI_INVALID_PARAMETER;
      target = INT64(Stream->Position) + Offset;
      break;
    case kFileSeekEnd: target = Stream->Size; break;
    default: return EFI_INVALID_PARAMETER;
  }
  if (target < 0 || target > INT64(Stream->Size)) return EFI_INVALID_PARAMETER;
  Stream->Position = static_cast<UINT32>(target);
  return EFI_SUCCESS;
}

VOID FileLayerClose(FileLayerStream* Stream) {
  if (Stream == nullptr) return;
  if (Stream->Kind == kFileStreamVolume) FileLayerCloseHandle(Stream->Handle);
  // Clears only this function's copy of the pointer; the caller must forget its own.
  FreePoolAndClear(&Stream);
}

// Frees the device lists alone. Open streams and handles do not depend on them and remain for
// their owners to close.
VOID ResetFilePortState() { FreeDeviceLists(); }
