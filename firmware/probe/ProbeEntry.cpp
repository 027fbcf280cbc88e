// The probe build's entry (fwsetup-probe.efi, never shipped): the driver's own objects with an
// entry that starts the driver as the dispatcher would, then runs the full parse of the forms of
// every driver in the firmware's HII database and reports on the serial console what a loader
// cannot see from outside: the entry's status, the image's package list and strings, the setup
// data, the protocols on the image handle and the pages made. The image stays resident with the
// driver's Unload, so that whoever unloads it runs the driver's teardown.
#include <cstring>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "firmware/support/Report.h"
#include "gfx/Kit.h"
#include "gfx/codecs/BmpDecoder.h"
#include "gfx/codecs/PngDecoder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiPackageList.h"

namespace {

constexpr UINTN kTitleLength = 48;
constexpr UINT16 kTitleStringId = 3;
constexpr UINT16 kVersionStringId = 4;
constexpr UINT8 kFormSetOp = 0x0E;
// A FORMS package: its 4-byte header, then the FORM_SET op: op header (2), formset GUID (16),
// title (2), help (2), flags (1, low two bits: the class GUID count), then the class GUIDs.
constexpr UINTN kFormSetGuidOffset = 6;
constexpr UINTN kFormSetFlagsOffset = 26;
constexpr UINTN kFormSetClassOffset = 27;

// The text cut to what fits a report line.
VOID PutShort(const CHAR16* Prefix, UINT64 Number, CHAR16* Text) {
  CHAR16 shortened[kTitleLength + 1] = {};
  for (UINTN i = 0; Text != nullptr && i < kTitleLength && Text[i] != 0; i++) shortened[i] = Text[i];
  report::Line(u"probe: %s %u \"%s\"", Prefix, Number, shortened);
}

VOID ReportPackageList(EFI_HANDLE ImageHandle) {
  EFI_HII_PACKAGE_LIST_HEADER* list = nullptr;
  EFI_STATUS status = PlatformServices.BootServices->HandleProtocol(ImageHandle, &gEfiHiiPackageListProtocolGuid,
                                                                    reinterpret_cast<VOID**>(&list));
  report::Line(u"probe: package list %x", static_cast<UINT64>(status));
  if (EFI_ERROR(status)) return;
  EFI_HII_PACKAGE_LIST_HEADER header;
  std::memcpy(&header, list, sizeof header);
  UINTN strings = 0;
  for (UINTN at = sizeof header; at + sizeof(EFI_HII_PACKAGE_HEADER) <= header.PackageLength;) {
    const UINT8* package = reinterpret_cast<const UINT8*>(list) + at;
    UINT32 length = HiiPackageLength(package);
    if (HiiPackageType(package) == EFI_HII_PACKAGE_END || length < sizeof(EFI_HII_PACKAGE_HEADER)) break;
    if (HiiPackageType(package) == EFI_HII_PACKAGE_STRINGS) strings++;
    at += length;
  }
  report::Line(u"probe: package list %g", &header.PackageListGuid);
  report::Line(u"probe: package list %u bytes, string packages %u", static_cast<UINT64>(header.PackageLength),
               static_cast<UINT64>(strings));
  report::Line(u"probe: driver strings handle %a", DriverHiiHandle != nullptr ? "set" : "none");
  CHAR16* title = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kTitleStringId, u"en-US");
  PutShort(u"string", kTitleStringId, title);
  FreePoolAndClear(&title);
  CHAR16* version = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kVersionStringId, u"fr-FR");
  PutShort(u"string fr-FR", kVersionStringId, version);
  FreePoolAndClear(&version);
}

VOID ReportImageProtocols(EFI_HANDLE ImageHandle) {
  EFI_GUID** protocols = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(PlatformServices.BootServices->ProtocolsPerHandle(ImageHandle, &protocols, &count))) return;
  for (UINTN i = 0; i < count; i++) report::Line(u"probe: image protocol %g", protocols[i]);
  PlatformServices.BootServices->FreePool(protocols);
}

VOID ReportPages() {
  UINT32 pages = GetPageCount();
  report::Line(u"probe: pages %u", static_cast<UINT64>(pages));
  for (UINT32 p = 0; p < pages; p++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(p, &page))) continue;
    report::Line(u"probe: page %u form %x parent %u controls %u handle %x", static_cast<UINT64>(p),
                 static_cast<UINT64>(page->FormId), static_cast<UINT64>(page->ParentPageId),
                 static_cast<UINT64>(page->ControlCount), page->HiiHandle);
    if (page->HiiHandle == 0) continue;
    CHAR16* title =
        GetStringInCurrentLanguage(reinterpret_cast<EFI_HII_HANDLE>(page->HiiHandle), page->TitleStringId, u"en-US");
    PutShort(u"title", p, title);
    FreePoolAndClear(&title);
  }
}

// Every package list of the database that holds a formset: its GUID, whether it is of the setup
// class (the class the engine makes pages of) and how many pages came from it.
VOID ReportFormsets() {
  UINTN count = 0;
  EFI_HII_HANDLE* handles = ListPackageListHandles(&count);
  UINTN formsets = 0;
  for (UINTN i = 0; i < count; i++) {
    UINTN size = 0;
    UINT8* package = ExportFormPackage(handles[i], &size);
    if (package == nullptr) continue;
    UINT32 length = HiiPackageLength(package);
    if (length < kFormSetClassOffset || package[4] != kFormSetOp) {
      FreePoolAndClear(&package);
      continue;
    }
    formsets++;
    EFI_GUID formset;
    std::memcpy(&formset, package + kFormSetGuidOffset, sizeof formset);
    BOOLEAN setup = FALSE;
    UINTN classes = package[kFormSetFlagsOffset] & 0x03;
    for (UINTN c = 0; c < classes && kFormSetClassOffset + (c + 1) * sizeof(EFI_GUID) <= length; c++) {
      EFI_GUID classGuid;
      std::memcpy(&classGuid, package + kFormSetClassOffset + c * sizeof(EFI_GUID), sizeof classGuid);
      if (GuidEqual(classGuid, gEfiHiiPlatformSetupFormsetGuid)) setup = TRUE;
    }
    UINT64 pages = 0;
    for (UINT32 p = 0; p < GetPageCount(); p++) {
      SetupPageRecord* page = nullptr;
      if (!EFI_ERROR(GetPageRecord(p, &page)) && page->HiiHandle == reinterpret_cast<UINT64>(handles[i])) pages++;
    }
    report::Line(u"probe: formset %g", &formset);
    report::Line(u"probe: formset class %a pages %u handle %x", setup ? "setup" : "other", pages,
                 reinterpret_cast<UINT64>(handles[i]));
    FreePoolAndClear(&package);
  }
  report::Line(u"probe: package lists %u, with a formset %u", static_cast<UINT64>(count),
               static_cast<UINT64>(formsets));
  FreePoolAndClear(&handles);
}

// What the entry set up for the boot manager: the post manager with its boot phase, the post-key
// protocol, the console notifications, and the OS's view of the boot-to-setup support.
VOID ReportBootManagerStart() {
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  PostManagerProtocol* postManager = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&gPostManagerProtocolGuid, nullptr, reinterpret_cast<VOID**>(&postManager));
  report::Line(u"probe: post manager %x, phase %u", static_cast<UINT64>(status),
               static_cast<UINT64>(EFI_ERROR(status) ? 0xFF : postManager->GetPostStatus()));
  VOID* keys = nullptr;
  report::Line(u"probe: post-key protocol %x",
               static_cast<UINT64>(bs->LocateProtocol(&gPostKeyProtocolGuid, nullptr, &keys)));
  UINT64 watched = 0;
  for (UINTN i = 0; i < kConsoleRecordCount; i++) {
    if (ConsoleRecords[i].Event != nullptr && ConsoleRecords[i].Registration != nullptr) watched++;
  }
  report::Line(u"probe: consoles watched %u, arrived %x", watched, static_cast<UINT64>(ConsoleArrivalMask));
  UINT64 supported = 0;
  UINTN size = sizeof supported;
  status = PlatformServices.RuntimeServices->GetVariable(u"OsIndicationsSupported", &gEfiGlobalVariableGuid, nullptr,
                                                         &size, &supported);
  report::Line(u"probe: os indications supported %x, %x", static_cast<UINT64>(status), supported);
}

// The graphics kit over FreeType in firmware: an anti-aliased round rectangle large enough for the
// rasterizer to run out of its cell memory and split the work (its jump), and a stroked diagonal.
VOID ReportKit() {
  gfx::Bitmap bitmap;
  bitmap.setConfig(gfx::Bitmap::ARGB8888Config, 320, 240);
  if (!bitmap.allocPixels()) {
    report::Line(u"probe: kit no memory");
    return;
  }
  gfx::Canvas canvas(&bitmap);
  gfx::Paint paint;
  paint.setAntiAlias(true);
  paint.setColor(0xFFFFFFFF);
  canvas.drawRoundRect(gfx::Rect::MakeLTRB(10, 10, 310, 200), 20, 20, paint);
  paint.setStrokeWidth(2);
  canvas.drawLine(2, 202, 40, 240, paint);
  UINT64 covered = 0;
  for (INT32 y = 0; y < 240; y++)
    for (INT32 x = 0; x < 320; x++) covered += *bitmap.getAddr32(x, y) >> 24;
  report::Line(u"probe: kit centre %x outside %x corner %x stroke %x covered %u",
               static_cast<UINT64>(*bitmap.getAddr32(160, 100)), static_cast<UINT64>(*bitmap.getAddr32(315, 5)),
               static_cast<UINT64>(*bitmap.getAddr32(11, 11) >> 24), static_cast<UINT64>(*bitmap.getAddr32(20, 220)),
               covered);
  canvas.setBitmapDevice(nullptr);
  bitmap.reset();
  gfx::ResetGraphicsKitState();
}

VOID PutBigEndian32(UINT8* At, UINT32 Value) {
  for (UINTN i = 0; i < 4; i++) At[i] = static_cast<UINT8>(Value >> (24 - 8 * i));
}

// One chunk at Out + At: length, type, data and the CRC from the boot services; the offset after it.
UINTN PutPngChunk(UINT8* Out, UINTN At, const char* Type, const UINT8* Data, UINT32 Length) {
  PutBigEndian32(Out + At, Length);
  std::memcpy(Out + At + 4, Type, 4);
  if (Length != 0) std::memcpy(Out + At + 8, Data, Length);
  UINT32 crc = 0;
  PlatformServices.BootServices->CalculateCrc32(Out + At + 4, Length + 4, &crc);
  PutBigEndian32(Out + At + 8 + Length, crc);
  return At + 12 + Length;
}

// libpng and zlib in firmware: a 2 x 2 RGBA PNG made here (its rows in one stored deflate block, so
// that the probe needs no encoder) decodes to premultiplied pixels, and the same file with a bad
// IDAT CRC is refused through libpng's error jump.
VOID ReportPng() {
  static constexpr UINT8 kRows[18] = {0, 255, 0, 0, 255, 0, 0, 255, 128, 0, 0, 0, 0, 0, 255, 255, 255, 255};
  UINT8 stream[2 + 5 + sizeof kRows + 4] = {0x78, 0x01, 0x01, sizeof kRows, 0, static_cast<UINT8>(~sizeof kRows), 0xFF};
  std::memcpy(stream + 7, kRows, sizeof kRows);
  UINT32 a = 1, b = 0;
  for (UINT8 byte : kRows) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian32(stream + 7 + sizeof kRows, b << 16 | a);
  UINT8 header[13] = {0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0};
  UINT8 png[8 + 25 + 12 + sizeof stream + 12] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  UINTN at = PutPngChunk(png, 8, "IHDR", header, sizeof header);
  const UINTN idat = at;
  at = PutPngChunk(png, at, "IDAT", stream, sizeof stream);
  at = PutPngChunk(png, at, "IEND", nullptr, 0);
  gfx::Bitmap bitmap;
  const gfx::PngResult decoded = gfx::DecodePng(png, at, &bitmap);
  UINT32 pixels[4] = {};
  if (decoded == gfx::PngResult::Decoded) {
    for (UINTN i = 0; i < 4; i++) pixels[i] = *bitmap.getAddr32(static_cast<INT32>(i % 2), static_cast<INT32>(i / 2));
  }
  png[idat + 8 + sizeof stream] ^= 0x5A;  // the IDAT CRC
  gfx::Bitmap damaged;
  const gfx::PngResult refused = gfx::DecodePng(png, at, &damaged);
  report::Line(u"probe: png %u size %ux%u pixels %x %x %x %x damaged %u", static_cast<UINT64>(decoded),
               static_cast<UINT64>(bitmap.width()), static_cast<UINT64>(bitmap.height()),
               static_cast<UINT64>(pixels[0]), static_cast<UINT64>(pixels[1]), static_cast<UINT64>(pixels[2]),
               static_cast<UINT64>(pixels[3]), static_cast<UINT64>(refused));
}

// The system's BMP decoder on the pool the driver's entry gave the kit: a 2 x 2 24-bit BMP made
// here (rows bottom-up, padded to four bytes) into a picture the decoder allocates, freed as a pool
// buffer of the engine's.
VOID ReportBmp() {
  UINT8 bmp[54 + 2 * 8] = {'B', 'M'};
  const UINT32 fields[][2] = {{2, sizeof bmp}, {10, 54}, {14, 40}, {18, 2}, {22, 2}};
  for (const auto& field : fields) std::memcpy(bmp + field[0], &field[1], sizeof field[1]);
  bmp[26] = 1;   // planes
  bmp[28] = 24;  // bits per pixel
  // Bottom row red, green; top row blue, white (blue, green, red bytes).
  static constexpr UINT8 kRows[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  std::memcpy(bmp + 54, kRows, sizeof kRows);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
  UINTN bltSize = 0, height = 0, width = 0;
  const EFI_STATUS status = ConvertBmpToBlt(bmp, sizeof bmp, &blt, &bltSize, &height, &width);
  UINT32 pixels[4] = {};
  if (!EFI_ERROR(status) && bltSize >= sizeof pixels) std::memcpy(pixels, blt, sizeof pixels);
  FreePoolAndClear(&blt);
  report::Line(u"probe: bmp %x size %ux%u pixels %x %x %x %x", static_cast<UINT64>(status), static_cast<UINT64>(width),
               static_cast<UINT64>(height), static_cast<UINT64>(pixels[0]), static_cast<UINT64>(pixels[1]),
               static_cast<UINT64>(pixels[2]), static_cast<UINT64>(pixels[3]));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ProbeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  report::Begin(SystemTable);
  report::Line(u"probe: start");
  EFI_STATUS status = FwsetupEntryPoint(ImageHandle, SystemTable);
  // The entry's cleanup may have reset the console; the report goes on below it.
  report::Line(u"probe: entry %x", static_cast<UINT64>(status));
  if (EFI_ERROR(status)) {
    report::Line(u"probe: done");
    return status;
  }
  ReportPackageList(ImageHandle);
  report::Line(u"probe: setup data %u bytes, pages %u, variables %u", static_cast<UINT64>(SetupData.Size),
               static_cast<UINT64>(GetPageCount()), static_cast<UINT64>(GetVariableCount()));
  ReportImageProtocols(ImageHandle);
  ReportBootManagerStart();

  status = ParseAllFormPackages();
  report::Line(u"probe: parse %x", static_cast<UINT64>(status));
  ReportPages();
  ReportFormsets();
  ReportKit();
  ReportPng();
  ReportBmp();
  report::Line(u"probe: done");
  return EFI_SUCCESS;
}
