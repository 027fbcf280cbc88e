// fwload.efi: hands firmware volumes from the boot disk to the firmware's dispatcher, so that the
// drivers in them start as they would from the board's flash.
//
//   fwload.efi [-decompress FILE] VOLUME...
//   fwload.efi -boot FILE [-missing FILE] [-pointer] [-keys] [-images] -timeout SECONDS -options TEXT... -- VOLUME...
//
// Each volume file (a path on the disk the loader was started from) is read into memory aligned
// as its header's alignment bits ask, which stays allocated for the rest of the boot (the volume's
// protocols read from it), and is given to the DXE services' ProcessFirmwareVolume, then Dispatch
// starts its drivers. Every driver image that stays resident from the volume is reported and
// unloaded again, which runs its own Unload. Every step is a line of the serial report.
//
// With -boot the loader plays the board's boot-device selection instead: once the drivers have
// started it writes a Boot#### for FILE on the boot disk (the volume's device path and the file's
// path; TEXT, the rest of the words up to --, as its optional data), puts it first in BootOrder,
// sets Timeout to SECONDS and calls slot 0 of the post manager, whose boot manager counts down and
// boots it. The drivers stay resident then. With -missing it also writes a Boot#### for a file
// the disk does not hold and puts it first, before FILE's, as an option whose loader is gone: the
// boot manager tries it first and goes on to FILE. With -pointer it installs, before that, a
// stand-in of the board's pointer device over the firmware's Absolute Pointer
// (firmware/loader/PointerStandIn.h), without which no graphical setup is shown; with -keys one of
// the board's key input over the console's Simple Text Input Ex (firmware/loader/KeyStandIn.h),
// through which the POST keys are read; with -images one of the board's image resources over the
// loaded volumes' resources files (firmware/loader/ImageResourceStandIn.h): the setup's cursor.
//
// With -decompress the loader first has the firmware's own EFI Decompress read FILE, a stream of
// the standard's compression, and reports the status, the size and the CRC-32 of what came out.
#include <cstring>

#include "PostManagerProtocol.h"
#include "firmware/loader/ImageResourceStandIn.h"
#include "firmware/loader/KeyStandIn.h"
#include "firmware/loader/PointerStandIn.h"
#include "firmware/support/Report.h"
#include "uefi/DevicePath.h"
#include "uefi/DxeServices.h"
#include "uefi/Guids.h"
#include "uefi/PiFirmwareVolume.h"
#include "uefi/Protocol/Decompress.h"
#include "uefi/Protocol/HiiPackageList.h"
#include "uefi/Protocol/LoadedImage.h"
#include "uefi/Protocol/SerialIo.h"
#include "uefi/Protocol/SimpleFileSystem.h"
#include "uefi/UefiSpec.h"

namespace {

constexpr UINTN kPageSize = 4096;
constexpr UINT32 kFvbAlignmentMask = 0x001F0000;  // EFI_FVB2_ALIGNMENT: log2 of the alignment
constexpr UINTN kMaxVolumes = 8;
constexpr UINTN kMaxNameLength = 64;
constexpr UINTN kMaxOptionsLength = 128;
constexpr UINT32 kLoadOptionActive = 0x00000001;
constexpr UINT32 kBootVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kMaxBootOrderEntries = 256;
// The boot manager's signal that its countdown runs: a protocol installed on a new handle.
// The message a board driver puts on the POST screen while the countdown runs: this word and the
// file that boots.
constexpr CHAR16 kPostMessagePrefix[] = u"Booting ";
constexpr EFI_GUID kCountdownStartGuid = {0x1CBFC9B6, 0x7F1E, 0x4E9E, {0x80, 0x1F, 0xFB, 0xCE, 0x4D, 0x92, 0xA7, 0x6D}};

EFI_SYSTEM_TABLE* gST = nullptr;
EFI_BOOT_SERVICES* gBS = nullptr;

EFI_DXE_SERVICES* FindDxeServices(EFI_SYSTEM_TABLE* SystemTable) {
  for (UINTN i = 0; i < SystemTable->NumberOfTableEntries; i++) {
    const EFI_CONFIGURATION_TABLE& entry = SystemTable->ConfigurationTable[i];
    if (GuidEqual(entry.VendorGuid, gEfiDxeServicesTableGuid)) return static_cast<EFI_DXE_SERVICES*>(entry.VendorTable);
  }
  return nullptr;
}

// What the command line asks for.
struct Arguments {
  CHAR16 Volumes[kMaxVolumes][kMaxNameLength];
  UINTN VolumeCount;
  CHAR16 BootFile[kMaxNameLength];     // empty: no boot
  CHAR16 MissingFile[kMaxNameLength];  // empty: no option before the boot file's
  UINT16 TimeoutSeconds;
  CHAR16 Options[kMaxOptionsLength];  // the boot option's optional data, words joined by spaces
  CHAR16 Decompress[kMaxNameLength];  // empty: no decompression check
  BOOLEAN Pointer;                    // the board's pointer device stood in over the Absolute Pointer
  BOOLEAN Keys;                       // the board's key input stood in over the console's
  BOOLEAN Images;                     // the board's image resources stood in over the volumes' files
};

BOOLEAN WordIs(const CHAR16* Word, UINTN Length, const CHAR16* Name) {
  UINTN i = 0;
  for (; i < Length && Name[i] != 0; i++) {
    if (Word[i] != Name[i]) return FALSE;
  }
  return i == Length && Name[i] == 0;
}

// Copies a word into a NUL-terminated buffer of Capacity characters; FALSE when it does not fit.
BOOLEAN CopyWord(CHAR16* Target, UINTN Capacity, const CHAR16* Word, UINTN Length) {
  if (Length >= Capacity) return FALSE;
  std::memcpy(Target, Word, Length * sizeof(CHAR16));
  Target[Length] = 0;
  return TRUE;
}

// The words of the command line after the program's own name: the boot settings, then at most
// kMaxVolumes volume names. FALSE when a boot setting is malformed.
BOOLEAN ParseArguments(const EFI_LOADED_IMAGE_PROTOCOL* Image, Arguments* Out) {
  std::memset(Out, 0, sizeof *Out);
  const CHAR16* text = static_cast<const CHAR16*>(Image->LoadOptions);
  if (text == nullptr) return TRUE;
  UINTN length = Image->LoadOptionsSize / sizeof(CHAR16);
  enum { kProgram, kSetting, kFile, kMissing, kTimeout, kOptions, kCompressed, kVolumes } expect = kProgram;
  UINTN optionsLength = 0;
  UINTN i = 0;
  while (i < length && text[i] != 0) {
    while (i < length && text[i] == u' ') i++;
    UINTN start = i;
    while (i < length && text[i] != 0 && text[i] != u' ') i++;
    if (i == start) break;
    const CHAR16* word = text + start;
    UINTN size = i - start;
    switch (expect) {
      case kProgram: expect = kSetting; break;
      case kSetting:
        if (WordIs(word, size, u"-boot")) {
          expect = kFile;
          break;
        }
        if (WordIs(word, size, u"-missing")) {
          expect = kMissing;
          break;
        }
        if (WordIs(word, size, u"-timeout")) {
          expect = kTimeout;
          break;
        }
        if (WordIs(word, size, u"-options")) {
          expect = kOptions;
          break;
        }
        if (WordIs(word, size, u"-decompress")) {
          expect = kCompressed;
          break;
        }
        if (WordIs(word, size, u"-pointer")) {
          Out->Pointer = TRUE;
          break;
        }
        if (WordIs(word, size, u"-keys")) {
          Out->Keys = TRUE;
          break;
        }
        if (WordIs(word, size, u"-images")) {
          Out->Images = TRUE;
          break;
        }
        expect = kVolumes;
        [[fallthrough]];
      case kVolumes:
        if (Out->VolumeCount < kMaxVolumes && CopyWord(Out->Volumes[Out->VolumeCount], kMaxNameLength, word, size)) {
          Out->VolumeCount++;
        }
        break;
      case kFile:
        if (!CopyWord(Out->BootFile, kMaxNameLength, word, size)) return FALSE;
        expect = kSetting;
        break;
      case kCompressed:
        if (!CopyWord(Out->Decompress, kMaxNameLength, word, size)) return FALSE;
        expect = kSetting;
        break;
      case kMissing:
        if (!CopyWord(Out->MissingFile, kMaxNameLength, word, size)) return FALSE;
        expect = kSetting;
        break;
      case kTimeout: {
        UINT32 seconds = 0;
        for (UINTN d = 0; d < size; d++) {
          if (word[d] < u'0' || word[d] > u'9' || seconds > 0xFFFF) return FALSE;
          seconds = seconds * 10 + (word[d] - u'0');
        }
        if (seconds > 0xFFFF) return FALSE;
        Out->TimeoutSeconds = static_cast<UINT16>(seconds);
        expect = kSetting;
        break;
      }
      case kOptions:
        if (WordIs(word, size, u"--")) {
          expect = kSetting;
          break;
        }
        if (optionsLength + (optionsLength != 0 ? 1 : 0) + size >= kMaxOptionsLength) return FALSE;
        if (optionsLength != 0) Out->Options[optionsLength++] = u' ';
        std::memcpy(Out->Options + optionsLength, word, size * sizeof(CHAR16));
        optionsLength += size;
        break;
    }
  }
  return expect == kSetting || expect == kVolumes || expect == kProgram;
}

EFI_STATUS ReadExactly(EFI_FILE_PROTOCOL* File, VOID* Buffer, UINTN Size) {
  UINTN read = Size;
  EFI_STATUS status = File->Read(File, &read, Buffer);
  if (EFI_ERROR(status)) return status;
  return read == Size ? EFI_SUCCESS : EFI_END_OF_FILE;
}

// Reads the whole volume file into pages aligned as the volume's header says; the pages are kept.
EFI_STATUS ReadVolume(EFI_FILE_PROTOCOL* Root, const CHAR16* Name, VOID** Volume, UINT64* Size) {
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = Root->Open(Root, &file, Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(status)) return status;

  EFI_FIRMWARE_VOLUME_HEADER header;
  status = ReadExactly(file, &header, sizeof header);
  if (!EFI_ERROR(status) && header.Signature != EFI_FVH_SIGNATURE) status = EFI_VOLUME_CORRUPTED;
  UINT64 alignment = 1ULL << ((header.Attributes & kFvbAlignmentMask) >> 16);
  if (alignment < kPageSize) alignment = kPageSize;
  UINT64 length = header.FvLength;
  UINTN pages = 0;
  EFI_PHYSICAL_ADDRESS memory = 0;
  if (!EFI_ERROR(status)) {
    // Room for the volume and for moving its start up to the alignment.
    pages = static_cast<UINTN>((length + alignment - kPageSize + kPageSize - 1) / kPageSize);
    status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &memory);
  }
  if (!EFI_ERROR(status)) {
    EFI_PHYSICAL_ADDRESS start = (memory + alignment - 1) & ~(alignment - 1);
    status = file->SetPosition(file, 0);
    if (!EFI_ERROR(status)) status = ReadExactly(file, reinterpret_cast<VOID*>(start), static_cast<UINTN>(length));
    if (EFI_ERROR(status)) {
      gBS->FreePages(memory, pages);
    } else {
      *Volume = reinterpret_cast<VOID*>(start);
      *Size = length;
    }
  }
  file->Close(file);
  return status;
}

// The whole file in pool memory; the caller frees it.
EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL* Root, const CHAR16* Name, VOID** Data, UINTN* Size) {
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = Root->Open(Root, &file, Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(status)) return status;
  UINT64 info[(sizeof(EFI_FILE_INFO) + kMaxNameLength * sizeof(CHAR16) + 7) / 8];
  UINTN infoSize = sizeof info;
  status = file->GetInfo(file, &gEfiFileInfoGuid, &infoSize, info);
  EFI_FILE_INFO header;
  if (!EFI_ERROR(status)) std::memcpy(&header, info, sizeof header);
  if (!EFI_ERROR(status) && header.FileSize > 0xFFFFFFFFu) status = EFI_BAD_BUFFER_SIZE;
  VOID* data = nullptr;
  if (!EFI_ERROR(status)) status = gBS->AllocatePool(EfiBootServicesData, static_cast<UINTN>(header.FileSize), &data);
  if (!EFI_ERROR(status)) {
    status = ReadExactly(file, data, static_cast<UINTN>(header.FileSize));
    if (EFI_ERROR(status)) {
      gBS->FreePool(data);
    } else {
      *Data = data;
      *Size = static_cast<UINTN>(header.FileSize);
    }
  }
  file->Close(file);
  return status;
}

// The firmware's EFI Decompress over a stream of ours: its status, size and the CRC-32 of the
// output, for the test to compare with what was packed.
VOID DecompressFile(EFI_FILE_PROTOCOL* Root, const CHAR16* Name) {
  VOID* source = nullptr;
  UINTN sourceSize = 0;
  EFI_STATUS status = ReadWholeFile(Root, Name, &source, &sourceSize);
  report::Line(u"loader: compressed %s %x, %u bytes", Name, static_cast<UINT64>(status),
               static_cast<UINT64>(sourceSize));
  if (EFI_ERROR(status)) return;
  EFI_DECOMPRESS_PROTOCOL* decompress = nullptr;
  status = gBS->LocateProtocol(&gEfiDecompressProtocolGuid, nullptr, reinterpret_cast<VOID**>(&decompress));
  UINT32 destinationSize = 0, scratchSize = 0;
  if (!EFI_ERROR(status))
    status = decompress->GetInfo(decompress, source, static_cast<UINT32>(sourceSize), &destinationSize, &scratchSize);
  VOID* destination = nullptr;
  VOID* scratch = nullptr;
  if (!EFI_ERROR(status)) status = gBS->AllocatePool(EfiBootServicesData, destinationSize, &destination);
  if (!EFI_ERROR(status)) status = gBS->AllocatePool(EfiBootServicesData, scratchSize, &scratch);
  if (!EFI_ERROR(status))
    status = decompress->Decompress(decompress, source, static_cast<UINT32>(sourceSize), destination, destinationSize,
                                    scratch, scratchSize);
  UINT32 crc = 0;
  if (!EFI_ERROR(status) && destinationSize != 0) gBS->CalculateCrc32(destination, destinationSize, &crc);
  report::Line(u"loader: decompress %x, %u bytes, crc32 %x", static_cast<UINT64>(status),
               static_cast<UINT64>(destinationSize), static_cast<UINT64>(crc));
  if (scratch != nullptr) gBS->FreePool(scratch);
  if (destination != nullptr) gBS->FreePool(destination);
  gBS->FreePool(source);
}

// The file name of an image's file path when it names a firmware file, else null.
const EFI_GUID* FirmwareFileOf(const EFI_LOADED_IMAGE_PROTOCOL* Image) {
  const UINT8* node = reinterpret_cast<const UINT8*>(Image->FilePath);
  if (node == nullptr || node[0] != MEDIA_DEVICE_PATH || node[1] != MEDIA_PIWG_FW_FILE_DP) return nullptr;
  return reinterpret_cast<const EFI_GUID*>(node + sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

// Reports and unloads every image started from the volume that is still resident.
VOID UnloadImagesOf(EFI_HANDLE Volume) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &count, &handles))) return;
  UINTN resident = 0;
  for (UINTN i = 0; i < count; i++) {
    EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&image))) ||
        image->DeviceHandle != Volume) {
      continue;
    }
    resident++;
    const EFI_GUID* file = FirmwareFileOf(image);
    VOID* list = nullptr;
    EFI_STATUS listStatus = gBS->HandleProtocol(handles[i], &gEfiHiiPackageListProtocolGuid, &list);
    report::Line(u"loader: resident %g", file != nullptr ? file : &gEfiLoadedImageProtocolGuid);
    report::Line(u"loader: image size %u, package list %x, unload %a", static_cast<UINT64>(image->ImageSize),
                 static_cast<UINT64>(listStatus), image->Unload != nullptr ? "set" : "none");
    EFI_STATUS status = gBS->UnloadImage(handles[i]);
    report::Line(u"loader: unload %x", static_cast<UINT64>(status));
  }
  report::Line(u"loader: resident images %u", static_cast<UINT64>(resident));
  gBS->FreePool(handles);
}

// ---- booting through the boot manager --------------------------------------------------------

UINTN StringLength(const CHAR16* Text) {
  UINTN n = 0;
  while (Text[n] != 0) n++;
  return n;
}

// Bytes of a device path up to and without its end node; 0 when it is malformed or longer than
// Limit bytes.
UINTN DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Limit) {
  const UINT8* bytes = reinterpret_cast<const UINT8*>(Path);
  UINTN total = 0;
  for (;;) {
    if (total + sizeof(EFI_DEVICE_PATH_PROTOCOL) > Limit) return 0;
    const EFI_DEVICE_PATH_PROTOCOL* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + total);
    if (IsDevicePathEndEntire(node)) return total;
    UINTN length = DevicePathNodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || total + length > Limit) return 0;
    total += length;
  }
}

VOID Put16(UINT8* At, UINT16 Value) { std::memcpy(At, &Value, sizeof Value); }

VOID BootOptionName(UINT16 Number, CHAR16* Name) {
  std::memcpy(Name, u"Boot", 4 * sizeof(CHAR16));
  for (UINTN d = 0; d < 4; d++) Name[4 + d] = u"0123456789ABCDEF"[(Number >> (12 - 4 * d)) & 0xF];
  Name[8] = 0;
}

// The lowest option number that has no Boot#### variable.
EFI_STATUS FreeBootOptionNumber(UINT16* Number) {
  for (UINT32 n = 0; n <= 0xFFFF; n++) {
    CHAR16 name[9];
    BootOptionName(static_cast<UINT16>(n), name);
    UINT8 probe = 0;
    UINTN size = sizeof probe;
    if (gST->RuntimeServices->GetVariable(name, &gEfiGlobalVariableGuid, nullptr, &size, &probe) == EFI_NOT_FOUND) {
      *Number = static_cast<UINT16>(n);
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

// Writes a Boot#### for File on the volume Disk: active, Description, the volume's device path
// followed by the file's path node, and Options (UCS-2 with its NUL) as the optional data.
EFI_STATUS WriteBootOption(EFI_HANDLE Disk, const CHAR16* File, const CHAR16* Description, const CHAR16* Options,
                           UINT16* Number) {
  constexpr UINTN kMaxVolumePath = 1024;
  EFI_DEVICE_PATH_PROTOCOL* volume = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(Disk, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID**>(&volume));
  if (EFI_ERROR(status)) return status;
  UINTN volumeBytes = DevicePathBytes(volume, kMaxVolumePath);
  if (volumeBytes == 0) return EFI_INVALID_PARAMETER;

  UINTN fileBytes = (StringLength(File) + 1) * sizeof(CHAR16);
  UINTN fileNode = sizeof(EFI_DEVICE_PATH_PROTOCOL) + fileBytes;
  UINTN pathBytes = volumeBytes + fileNode + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINTN optionsBytes = (StringLength(Options) + 1) * sizeof(CHAR16);
  UINTN descriptionBytes = (StringLength(Description) + 1) * sizeof(CHAR16);
  UINTN size = sizeof(UINT32) + sizeof(UINT16) + descriptionBytes + pathBytes + optionsBytes;
  UINT8* option = nullptr;
  status = gBS->AllocatePool(EfiBootServicesData, size, reinterpret_cast<VOID**>(&option));
  if (EFI_ERROR(status)) return status;

  UINT8* at = option;
  UINT32 attributes = kLoadOptionActive;
  std::memcpy(at, &attributes, sizeof attributes);
  at += sizeof attributes;
  Put16(at, static_cast<UINT16>(pathBytes));
  at += sizeof(UINT16);
  std::memcpy(at, Description, descriptionBytes);
  at += descriptionBytes;
  std::memcpy(at, volume, volumeBytes);
  at += volumeBytes;
  at[0] = MEDIA_DEVICE_PATH;
  at[1] = MEDIA_FILEPATH_DP;
  Put16(at + 2, static_cast<UINT16>(fileNode));
  std::memcpy(at + sizeof(EFI_DEVICE_PATH_PROTOCOL), File, fileBytes);
  at += fileNode;
  at[0] = END_DEVICE_PATH_TYPE;
  at[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Put16(at + 2, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  at += sizeof(EFI_DEVICE_PATH_PROTOCOL);
  std::memcpy(at, Options, optionsBytes);

  status = FreeBootOptionNumber(Number);
  if (!EFI_ERROR(status)) {
    CHAR16 name[9];
    BootOptionName(*Number, name);
    status = gST->RuntimeServices->SetVariable(name, &gEfiGlobalVariableGuid, kBootVariableAttributes, size, option);
  }
  gBS->FreePool(option);
  return status;
}

// BootOrder with Number first, then the other entries in their order.
EFI_STATUS PutFirstInBootOrder(UINT16 Number) {
  CHAR16* name = const_cast<CHAR16*>(u"BootOrder");
  UINT16 order[kMaxBootOrderEntries + 1];
  UINTN size = kMaxBootOrderEntries * sizeof(UINT16);
  EFI_STATUS status = gST->RuntimeServices->GetVariable(name, &gEfiGlobalVariableGuid, nullptr, &size, order + 1);
  if (status == EFI_NOT_FOUND) {
    size = 0;
  } else if (EFI_ERROR(status)) {
    return status;
  }
  UINTN count = 1;
  order[0] = Number;
  for (UINTN i = 1; i <= size / sizeof(UINT16); i++) {
    if (order[i] != Number) order[count++] = order[i];
  }
  return gST->RuntimeServices->SetVariable(name, &gEfiGlobalVariableGuid, kBootVariableAttributes,
                                           count * sizeof(UINT16), order);
}

VOID* gCountdownRegistration = nullptr;
CHAR16 gPostMessage[sizeof kPostMessagePrefix / sizeof(CHAR16) + kMaxNameLength];
PostManagerProtocol* gPostManager = nullptr;

// A line on the serial port alone, beside the console, so that it stays off the screen being
// checked: Text, then Status in hexadecimal, then the line end.
VOID SerialLine(const char* Text, EFI_STATUS Status) {
  EFI_SERIAL_IO_PROTOCOL* serial = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSerialIoProtocolGuid, nullptr, reinterpret_cast<VOID**>(&serial)))) return;
  char line[kMaxNameLength + 24];
  UINTN length = std::strlen(Text);
  if (length > kMaxNameLength) length = kMaxNameLength;
  std::memcpy(line, Text, length);
  line[length++] = '0';
  line[length++] = 'x';
  UINTN digits = 1;
  while (digits < 16 && (Status >> (4 * digits)) != 0) digits++;
  while (digits-- > 0) line[length++] = "0123456789abcdef"[(Status >> (4 * digits)) & 0xF];
  line[length++] = '\r';
  line[length++] = '\n';
  serial->Write(serial, &length, line);
}

// When the boot manager's countdown starts, a board driver's message on the POST screen through
// slot 1, and a line for whoever watches the screen to look now.
VOID EFIAPI OnCountdownStarted(EFI_EVENT Event, VOID* Context) {
  VOID* signal = nullptr;
  while (!EFI_ERROR(gBS->LocateProtocol(&kCountdownStartGuid, gCountdownRegistration, &signal))) {
    SerialLine("loader: countdown shows, message ", gPostManager->DisplayPostMessage(gPostMessage));
  }
}

// Every controller connected with its children, so that the drivers just started bind as well;
// the number of handles.
UINTN ConnectEveryController() {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) return 0;
  for (UINTN i = 0; i < count; i++) gBS->ConnectController(handles[i], nullptr, nullptr, TRUE);
  gBS->FreePool(handles);
  return count;
}

// What a board's boot-device selection does at the end of POST: every controller connected, the
// boot option first in BootOrder, the timeout, then slot 0 of the post manager. Returns when the
// boot manager does.
EFI_STATUS BootThroughPostManager(EFI_HANDLE Disk, const Arguments& Args) {
  report::Line(u"loader: connected %u handles", static_cast<UINT64>(ConnectEveryController()));
  // As a board's own pointer device, key input and image resources, before the boot manager (and its
  // setup) runs.
  if (Args.Pointer) report::Line(u"loader: pointer device %x", static_cast<UINT64>(pointerstandin::Install(gBS)));
  if (Args.Keys) report::Line(u"loader: key input %x", static_cast<UINT64>(keystandin::Install(gST)));
  if (Args.Images) report::Line(u"loader: image resources %x", static_cast<UINT64>(imageresourcestandin::Install(gBS)));
  UINT16 number = 0;
  EFI_STATUS status = WriteBootOption(Disk, Args.BootFile, u"Debian Linux kernel", Args.Options, &number);
  report::Line(u"loader: boot option %x, number %x", static_cast<UINT64>(status), static_cast<UINT64>(number));
  if (EFI_ERROR(status)) return status;
  status = PutFirstInBootOrder(number);
  report::Line(u"loader: boot order %x", static_cast<UINT64>(status));
  if (EFI_ERROR(status)) return status;
  if (Args.MissingFile[0] != 0) {
    status = WriteBootOption(Disk, Args.MissingFile, u"Missing loader", u"", &number);
    report::Line(u"loader: missing boot option %x, number %x", static_cast<UINT64>(status),
                 static_cast<UINT64>(number));
    if (EFI_ERROR(status)) return status;
    status = PutFirstInBootOrder(number);
    report::Line(u"loader: missing boot order %x", static_cast<UINT64>(status));
    if (EFI_ERROR(status)) return status;
  }
  UINT16 seconds = Args.TimeoutSeconds;
  status = gST->RuntimeServices->SetVariable(const_cast<CHAR16*>(u"Timeout"), &gEfiGlobalVariableGuid,
                                             kBootVariableAttributes, sizeof seconds, &seconds);
  report::Line(u"loader: timeout %u s, %x", static_cast<UINT64>(seconds), static_cast<UINT64>(status));
  if (EFI_ERROR(status)) return status;

  status = gBS->LocateProtocol(&gPostManagerProtocolGuid, nullptr, reinterpret_cast<VOID**>(&gPostManager));
  report::Line(u"loader: post manager %x", static_cast<UINT64>(status));
  if (EFI_ERROR(status)) return status;

  UINTN at = 0;
  for (const CHAR16* c = kPostMessagePrefix; *c != 0; c++) gPostMessage[at++] = *c;
  for (UINTN i = 0; i < kMaxNameLength && Args.BootFile[i] != 0; i++) gPostMessage[at++] = Args.BootFile[i];
  gPostMessage[at] = 0;

  EFI_EVENT countdown = nullptr;
  status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnCountdownStarted, nullptr, &countdown);
  if (!EFI_ERROR(status)) {
    status = gBS->RegisterProtocolNotify(&kCountdownStartGuid, countdown, &gCountdownRegistration);
    if (EFI_ERROR(status)) gBS->CloseEvent(countdown);
  }
  report::Line(u"loader: countdown watched %x", static_cast<UINT64>(status));
  if (EFI_ERROR(status)) return status;

  report::Line(u"loader: run boot manager");
  status = gPostManager->RunBootManager();
  report::Line(u"loader: boot manager returned %x", static_cast<UINT64>(status));
  gBS->CloseEvent(countdown);
  return status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI LoaderEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  report::Begin(SystemTable);
  report::Line(u"loader: start");

  EFI_LOADED_IMAGE_PROTOCOL* self = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* disk = nullptr;
  EFI_FILE_PROTOCOL* root = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&self));
  if (!EFI_ERROR(status))
    status =
        gBS->HandleProtocol(self->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID**>(&disk));
  if (!EFI_ERROR(status)) status = disk->OpenVolume(disk, &root);
  EFI_DXE_SERVICES* dxe = FindDxeServices(SystemTable);
  if (!EFI_ERROR(status) && dxe == nullptr) status = EFI_NOT_FOUND;
  if (EFI_ERROR(status)) {
    report::Line(u"loader: no boot disk or DXE services: %x", static_cast<UINT64>(status));
    return status;
  }

  Arguments args;
  if (!ParseArguments(self, &args)) {
    report::Line(u"loader: malformed boot settings");
    return EFI_INVALID_PARAMETER;
  }
  const BOOLEAN booting = args.BootFile[0] != 0;
  if (args.Decompress[0] != 0) DecompressFile(root, args.Decompress);
  report::Line(u"loader: volumes %u", static_cast<UINT64>(args.VolumeCount));
  for (UINTN i = 0; i < args.VolumeCount; i++) {
    report::Line(u"loader: volume %s", args.Volumes[i]);
    VOID* volume = nullptr;
    UINT64 size = 0;
    status = ReadVolume(root, args.Volumes[i], &volume, &size);
    report::Line(u"loader: read %x, %u bytes at %x", static_cast<UINT64>(status), size,
                 static_cast<UINT64>(reinterpret_cast<UINTN>(volume)));
    if (EFI_ERROR(status)) continue;
    EFI_HANDLE handle = nullptr;
    status = dxe->ProcessFirmwareVolume(volume, static_cast<UINTN>(size), &handle);
    report::Line(u"loader: process %x", static_cast<UINT64>(status));
    if (EFI_ERROR(status)) continue;
    status = dxe->Dispatch();
    report::Line(u"loader: dispatch %x", static_cast<UINT64>(status));
    if (!booting) UnloadImagesOf(handle);
  }
  root->Close(root);
  if (booting) {
    status = BootThroughPostManager(self->DeviceHandle, args);
    report::Line(u"loader: done");
    return status;
  }
  report::Line(u"loader: done");
  return EFI_SUCCESS;
}
