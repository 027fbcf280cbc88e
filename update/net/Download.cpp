/*
 * Fetches a file over the open HTTP connection, can inflate the first ZIP entry of its body, and
 * can write the result to USB volumes. Download_File drives the steps: HTTP_GET and
 * HTTP_RecieveFile fill the connection's ZipBuffer, UnzipDownloadedRom turns that into RomBuffer,
 * and CopyFileToUSB writes one of the two. The name of the copies travels through the global
 * DownloadFileNameBuffer, which UnzipDownloadedRom sets and WriteCopy reads, so unzipping has to
 * come before copying. The connection owns both buffers; callers get plain pointers to them.
 */
#include "update/net/Download.h"

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DevicePathUtil.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleFileSystem.h"
#include "update/net/InflateRaw.h"

// Room for the backslash, kZipCopyNameChars characters and the terminator, hence the + 2.
CHAR16 DownloadFileNameBuffer[kZipCopyNameChars + 2] = u"\\Download.zip";

namespace {

constexpr CHAR16 kDefaultCopyName[] = u"Download.zip";

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

UINT16 Le16(const UINT8* p) { return static_cast<UINT16>(p[0] | p[1] << 8); }
UINT32 Le32(const UINT8* p) {
  // Each byte is widened before its shift: a UINT8 promotes to a signed int, where a top byte of
  // 0x80 or more would reach the sign bit. The bytes 78 56 34 12 give 0x12345678.
  return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 |
         static_cast<UINT32>(p[3]) << 24;
}

// ACPI, then PCI, then USB: a stick on a root port.
BOOLEAN OnRootPortUsb(EFI_HANDLE Handle) {
  DevicePathWalk walk = StartDevicePathWalk(DevicePathOfHandle(Handle));
  const UINT8 wanted[3][2] = {{2, 1}, {1, 1}, {3, 5}};
  // Only the first three nodes are compared. Later ones, such as a partition's, are not looked at,
  // while a second PCI node ahead of the USB one gives FALSE.
  for (UINTN i = 0; i < 3; ++i) {
    const UINT8* node = nullptr;
    EFI_DEVICE_PATH_PROTOCOL header{};
    UINTN length = 0;
    if (!NextDevicePathNode(&walk, &node, &header, &length)) return FALSE;
    if (header.Type != wanted[i][0] || header.SubType != wanted[i][1]) return FALSE;
  }
  return TRUE;
}

EFI_STATUS WriteCopy(EFI_FILE_PROTOCOL* Root, const VOID* Data, UINTN Size) {
  const UINT64 mode = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = Root->Open(Root, &file, DownloadFileNameBuffer, mode, 0);
  if (EFI_ERROR(status)) return status;
  // An older, longer file must not keep its tail: it goes, and the copy is made anew.
  status = file->Delete(file);
  // Delete closes the handle whatever its outcome, so no Close is due here. A file that could not
  // be deleted is reported as a warning, which EFI_ERROR does not catch; it becomes
  // EFI_ACCESS_DENIED.
  if (status != EFI_SUCCESS) return EFI_ERROR(status) ? status : EFI_ACCESS_DENIED;
  status = Root->Open(Root, &file, DownloadFileNameBuffer, mode, 0);
  if (EFI_ERROR(status)) return status;
  UINTN written = Size;
  status = file->Write(file, &written, const_cast<VOID*>(Data));
  if (!EFI_ERROR(status) && written != Size) status = EFI_VOLUME_FULL;
  EFI_STATUS closed = file->Close(file);
  return EFI_ERROR(status) ? status : closed;
}

}  // namespace

EFI_STATUS ReadZipLocalHeader(const UINT8* Body, UINTN Size, ZipLocalEntry* Entry) {
  if (Body == nullptr || Size < 30) return EFI_VOLUME_CORRUPTED;
  Entry->Method = Le16(Body + 8);
  Entry->Crc = Le32(Body + 14);
  Entry->CompressedSize = Le32(Body + 18);
  Entry->UncompressedSize = Le32(Body + 22);
  Entry->NameOffset = 30;
  Entry->NameLength = Le16(Body + 26);
  UINTN extra = Le16(Body + 28);
  Entry->DataOffset = 30 + Entry->NameLength + extra;
  // The offset is checked first so that the subtraction cannot wrap. With a name of 8 bytes and an
  // extra field of 28 the data starts at 66, and a body of 1066 bytes leaves room for 1000
  // compressed bytes.
  if (Entry->DataOffset > Size || Entry->CompressedSize > Size - Entry->DataOffset) return EFI_VOLUME_CORRUPTED;
  if (Entry->UncompressedSize > kZipUncompressedLimit) return EFI_BAD_BUFFER_SIZE;
  return EFI_SUCCESS;
}

VOID SafeZipEntryName(const UINT8* Entry, UINTN NameLength, CHAR16* Name) {
  BOOLEAN plain = NameLength > 0 && NameLength <= kZipCopyNameChars;
  for (UINTN i = 0; plain && i < NameLength; ++i) {
    UINT8 c = Entry[i];
    if (c < 0x20 || c >= 0x7F) plain = FALSE;
    for (const CHAR8* bad = "\\/:*?\"<>|"; plain && *bad != 0; ++bad)
      if (c == static_cast<UINT8>(*bad)) plain = FALSE;
  }
  if (plain) {
    // A name still plain here has at least one character, so the index cannot wrap. The test for a
    // last dot also turns down "." and "..".
    UINT8 last = Entry[NameLength - 1];
    if (last == '.' || last == ' ' || Entry[0] == ' ') plain = FALSE;
  }
  if (!plain) {
    for (UINTN i = 0; i < sizeof kDefaultCopyName / sizeof kDefaultCopyName[0]; ++i) Name[i] = kDefaultCopyName[i];
    return;
  }
  for (UINTN i = 0; i < NameLength; ++i) Name[i] = Entry[i];
  Name[NameLength] = 0;
}

EFI_STATUS UnzipDownloadedRom(HttpConnection* Connection) {
  ZipLocalEntry entry{};
  EFI_STATUS status = ReadZipLocalHeader(Connection->ZipBuffer, static_cast<UINTN>(Connection->ZipSize), &entry);
  if (EFI_ERROR(status)) return status;
  UINT8* output = static_cast<UINT8*>(AllocateBuffer(entry.UncompressedSize == 0 ? 1 : entry.UncompressedSize));
  if (output == nullptr) return EFI_OUT_OF_RESOURCES;
  // Whatever the method says, the data is inflated; a failure shows as a mismatch below.
  UINTN produced = entry.UncompressedSize;
  UINTN consumed = entry.CompressedSize;
  INTN result = InflateRaw(output, &produced, Connection->ZipBuffer + entry.DataOffset, &consumed);
  // After a positive result the count is not relied on: zero keeps the CRC from running over
  // output that may not have been filled.
  if (result > 0) produced = 0;
  UINT32 crc = 0;
  status = Bs()->CalculateCrc32(output, produced, &crc);
  if (EFI_ERROR(status) || result != kInflateDone || produced != entry.UncompressedSize || crc != entry.Crc) {
    FreePoolAndClear(&output);
    return EFI_CRC_ERROR;
  }
  // The old image goes only once the new one has passed the size and CRC-32 checks, so a bad
  // archive leaves RomBuffer and RomSize as they were.
  FreePoolAndClear(&Connection->RomBuffer);
  Connection->RomBuffer = output;
  Connection->RomSize = produced;
  CHAR16 name[kZipCopyNameChars + 1];
  SafeZipEntryName(Connection->ZipBuffer + entry.NameOffset, entry.NameLength, name);
  UINTN i = 0;
  for (; name[i] != 0 && i + 1 < kHttpOutputNameChars; ++i) Connection->OutputFileName[i] = name[i];
  Connection->OutputFileName[i] = 0;
  DownloadFileNameBuffer[0] = u'\\';
  // A name of 100 characters fills indexes 1 to 100 and puts the terminator at 101, the last
  // element.
  for (i = 0; name[i] != 0; ++i) DownloadFileNameBuffer[i + 1] = name[i];
  DownloadFileNameBuffer[i + 1] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS CopyFileToUSB(HttpConnection* Connection, BOOLEAN Unzipped) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiSimpleFileSystemProtocolGuid),
                                               nullptr, &count, &handles);
  if (EFI_ERROR(status)) return status;
  const VOID* data = Unzipped ? static_cast<const VOID*>(Connection->RomBuffer) : Connection->ZipBuffer;
  UINTN size = static_cast<UINTN>(Unzipped ? Connection->RomSize : Connection->ZipSize);
  for (UINTN i = 0; i < count; ++i) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&gEfiSimpleFileSystemProtocolGuid),
                                       reinterpret_cast<VOID**>(&fs))) ||
        fs == nullptr || !OnRootPortUsb(handles[i]))
      continue;
    EFI_FILE_PROTOCOL* root = nullptr;
    status = fs->OpenVolume(fs, &root);
    // A volume that does not open is passed over, so that the ones after it still get their copy.
    if (EFI_ERROR(status)) continue;
    status = WriteCopy(root, data, size);
    root->Close(root);
  }
  FreePoolAndClear(&handles);
  return status;
}

EFI_STATUS EFIAPI Download_File(TARQ_DOWNLOAD_PROTOCOL* This, const CHAR8* Host, const CHAR8* Path, UINT8 Unzip,
                                UINT8 CopyToUsb, VOID** Rom, UINTN* RomSize) {
  if (Path == nullptr || This == nullptr) return EFI_INVALID_PARAMETER;
  HttpConnection* c = This->Connection;
  if (c == nullptr) return EFI_NOT_READY;
  UINTN n = 0;
  while (Path[n] != 0) ++n;
  if (n >= kHttpPathBytes) return kHttpFailed;
  if (EFI_ERROR(HTTP_GET(c, Host, Path))) return kHttpFailed;
  FreePoolAndClear(&c->ZipBuffer);
  c->ZipSize = 0;
  UINT8* body = nullptr;
  UINTN size = 0;
  EFI_STATUS status = HTTP_RecieveFile(c, CurrentTcpTransport, &body, &size);
  if (EFI_ERROR(status)) return status;
  c->ZipBuffer = body;
  c->ZipSize = size;
  if (Unzip != 0) {
    status = UnzipDownloadedRom(c);
    // The caller gets the connection's own buffer, not a copy: it is valid until the next
    // successful unzip or FreeHttpConnection.
    if (Rom != nullptr) *Rom = c->RomBuffer;
    if (RomSize != nullptr) *RomSize = static_cast<UINTN>(c->RomSize);
    if (EFI_ERROR(status)) return status;
  }
  // The status of the copies is dropped, so a download succeeds with no USB volume present.
  if (CopyToUsb != 0) CopyFileToUSB(c, Unzip != 0);
  return status;
}

VOID ResetDownloadState() {
  const CHAR16 initial[] = u"\\Download.zip";
  for (UINTN i = 0; i < sizeof initial / sizeof initial[0]; ++i) DownloadFileNameBuffer[i] = initial[i];
}
