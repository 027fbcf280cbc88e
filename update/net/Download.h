// The download service of the tarqdownload interface: a file fetched over the open HTTP
// connection, the first entry of its ZIP archive inflated and checked against its CRC-32, and a copy
// written to every file-system volume on a root-port USB device.
#pragma once

#include "update/net/HttpClient.h"

// The largest image an archive may unpack to.
constexpr UINT64 kZipUncompressedLimit = 64ull << 20;
// The longest entry name the USB copies take; longer ones, and names that are no plain FAT file
// name, give the copies the name "Download.zip".
constexpr UINTN kZipCopyNameChars = 100;

struct ZipLocalEntry {
  UINT16 Method;
  UINT32 Crc;
  UINT32 CompressedSize;
  UINT32 UncompressedSize;
  UINTN NameOffset;
  UINTN NameLength;
  UINTN DataOffset;
};
// The first local header of Size bytes of Body: EFI_VOLUME_CORRUPTED when the header, name,
// extra field or compressed data run past the body; EFI_BAD_BUFFER_SIZE for an uncompressed size
// past kZipUncompressedLimit.
EFI_STATUS ReadZipLocalHeader(const UINT8* Body, UINTN Size, ZipLocalEntry* Entry);
// The copies' name for NameLength bytes of an entry name: the name itself when it is a plain FAT
// file name (printable, no separator, drive or wildcard character, not "." or "..", no trailing dot
// or space, at most kZipCopyNameChars), else "Download.zip"; into Name (kZipCopyNameChars + 1).
VOID SafeZipEntryName(const UINT8* Entry, UINTN NameLength, CHAR16* Name);

// The member of tarqdownload: GET Path from Host into the connection's zip buffer; with Unzip, the
// image inflated into its ROM buffer (*Rom, *RomSize); with CopyToUsb, the copies. kHttpFailed when
// the request cannot be sent; the reply's failure otherwise; EFI_CRC_ERROR when the entry does not
// inflate to its size and CRC-32.
EFI_STATUS EFIAPI Download_File(TARQ_DOWNLOAD_PROTOCOL* This, const CHAR8* Host, const CHAR8* Path, UINT8 Unzip,
                                UINT8 CopyToUsb, VOID** Rom, UINTN* RomSize);
EFI_STATUS UnzipDownloadedRom(HttpConnection* Connection);
// Writes the ROM buffer (Unzipped) or the zip buffer under DownloadFileName to the root of every
// volume whose device path starts ACPI / PCI / USB, replacing an older file: the status of the
// last file operation.
EFI_STATUS CopyFileToUSB(HttpConnection* Connection, BOOLEAN Unzipped);

// The name the copies are written under ("\" and the name), which tarqhttp points at.
extern CHAR16 DownloadFileNameBuffer[kZipCopyNameChars + 2];
VOID ResetDownloadState();
