// The POST screen's graphics: modes, captures, images, the progress bar, the text-mode POST
// screen and the boot graphics table.
#include "boot/post/LogoGraphics.h"

#include <cstring>

#include "BoardProtocols.h"
#include "ByteReader.h"
#include "EngineServices.h"
#include "SetupGuids.h"
#include "boot/options/BootManager.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "engine/model/SetupData.h"
#include "gfx/codecs/BmpDecoder.h"
#include "gfx/codecs/JpegDecoder.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/AcpiTable.h"
#include "uefi/Protocol/FirmwareVolume2.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

// Draws the POST screen's pictures through the graphics output protocol and describes the boot
// logo to the operating system. An image goes from DecodeImage through optional scaling in
// DrawImage to DrawBitmapAligned, which clips it, draws it and, while LogoBoundsCounter is not 0,
// records its rectangle in LogoBox. CaptureLogoAreaAsBmp later reads that rectangle back from the
// screen, so it has to run while the logo is still shown. PublishBootGraphicsTable installs a
// table that points at an image, and code that wipes the logo calls InvalidateBootLogoTable.
UINT8 PostScreenFlags[4] = {};
VOID* BootGraphicsTable = nullptr;
UINTN BootGraphicsTableKey = 0;
// 0 turns the recording of logo rectangles off. At 1 the next drawn bitmap starts a new LogoBox,
// and above 1 each further bitmap widens it.
UINT8 LogoBoundsCounter = 0;
LogoBounds LogoBox = {};
// Not 0: a logo drawn while bounds are recorded is scaled to fit the screen. 0: DrawImage may
// switch the graphics mode for a picture larger than the screen, if its caller allows it.
UINT8 ScaledLogoMode = 1;
ExternalDrawRegion ExternalRegion = {};

const EFI_GRAPHICS_OUTPUT_BLT_PIXEL kProgressBarBackground = {0x00, 0x00, 0x00, 0x00};
const EFI_GRAPHICS_OUTPUT_BLT_PIXEL kProgressBarForeground = {0xC0, 0xC0, 0xC0, 0x00};

namespace {

constexpr UINT8 kTextAttribute = 0x07;
constexpr UINT64 kFallbackColumns = 80;
constexpr UINT64 kFallbackRows = 24;
// Size of a text cell in pixels, used to turn the text screen's columns and rows into a pixel area
// and the logo's height into rows.
constexpr UINT64 kCellWidth = 8;
constexpr UINT64 kCellHeight = 19;
constexpr UINT64 kProgressFrame = 2;
// A screen copy larger than this is not taken (a 4K screen is 33 MB).
constexpr UINT64 kMaxScreenCaptureBytes = 64ULL * 1024 * 1024;

// The screen size the last image was drawn in.
UINT64 ImageScreenWidth = 0;
// Both sizes stay 0 until DrawImage has got as far as placing a picture; GetGraphicsModeToRestore
// takes 0 as "nothing drawn yet".
UINT64 ImageScreenHeight = 0;
// The image of the published table, freed with it.
VOID* BootGraphicsImage = nullptr;

EFI_BOOT_SERVICES* BootServices() { return PlatformServices.BootServices; }

EFI_ACPI_TABLE_PROTOCOL* AcpiTableProtocol() {
  VOID* acpi = nullptr;
  if (EFI_ERROR(BootServices()->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, &acpi))) return nullptr;
  return static_cast<EFI_ACPI_TABLE_PROTOCOL*>(acpi);
}

// Makes the bytes of the table add up to 0 modulo 256. The old checksum is cleared first so that
// it does not count: if the other bytes sum to 0xF0, the stored byte is 0x10.
VOID SetChecksum(UINT8* Table, UINTN Size, UINTN ChecksumOffset) {
  Table[ChecksumOffset] = 0;
  UINT8 sum = 0;
  for (UINTN i = 0; i < Size; i++) sum = static_cast<UINT8>(sum + Table[i]);
  Table[ChecksumOffset] = static_cast<UINT8>(0 - sum);
}

// The decoders' buffer protocol: a new buffer of the decoded picture.
EFI_STATUS DecodeImage(const VOID* Image, UINTN Size, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Blt, UINTN* Width,
                       UINTN* Height) {
  const UINT8* bytes = static_cast<const UINT8*>(Image);
  UINTN bltSize = 0;
  *Blt = nullptr;
  // Two bytes are the least that the signature tests below read.
  if (Image == nullptr || Size < 2) return EFI_UNSUPPORTED;
  // The format is chosen by the leading bytes, not by the caller. The decoders take the height
  // before the width, the reverse of this function's own parameters.
  if (bytes[0] == 'B' && bytes[1] == 'M') return ConvertBmpToBlt(Image, Size, Blt, &bltSize, Height, Width);
  if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
    UINTN rowLength = 0;
    return DecodeJpegToBlt(Image, Size, Blt, &bltSize, Height, Width, &rowLength);
  }
  return EFI_UNSUPPORTED;
}

// Reads a RAW section of the board's firmware volumes into a new buffer.
EFI_STATUS ReadVolumeImage(const EFI_GUID* File, VOID** Image, UINTN* Size) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  *Image = nullptr;
  *Size = 0;
  if (EFI_ERROR(BootServices()->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count,
                                                   &handles)) ||
      count == 0) {
    FreePoolAndClear(&handles);
    return EFI_NOT_FOUND;
  }
  EFI_STATUS status = ReadSectionFromVolumes(File, Image, Size, &count, &handles);
  // A failed read leaves the caller no buffer to free.
  if (EFI_ERROR(status)) FreePoolAndClear(Image);
  return status;
}

}  // namespace

EFI_STATUS ReadPostImage(const EFI_GUID* File, VOID** Image, UINTN* Size) { return ReadVolumeImage(File, Image, Size); }

ProgressBarRecord* PostProgressBar() { return reinterpret_cast<ProgressBarRecord*>(PostProgressBarState); }

// Returns the state to its initial values, where ScaledLogoMode is 1 and not 0. The ACPI protocol
// is not called here; withdrawing a published table is the work of RemoveBootLogoTable.
VOID ResetLogoGraphicsState() {
  std::memset(PostScreenFlags, 0, sizeof PostScreenFlags);
  FreePoolAndClear(&BootGraphicsTable);
  FreePoolAndClear(&BootGraphicsImage);
  BootGraphicsTableKey = 0;
  LogoBoundsCounter = 0;
  LogoBox = {};
  ScaledLogoMode = 1;
  ExternalRegion = {};
  ImageScreenWidth = 0;
  ImageScreenHeight = 0;
}

// ---- modes and captures ------------------------------------------------------------------------

EFI_STATUS GetGopResolution(UINT32* Width, UINT32* Height) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = PostGraphicsOutput;
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return EFI_UNSUPPORTED;
  if (Width != nullptr) *Width = gop->Mode->Info->HorizontalResolution;
  if (Height != nullptr) *Height = gop->Mode->Info->VerticalResolution;
  return EFI_SUCCESS;
}

// Picks the mode with the smallest sum of width and height differences, which may be smaller than
// the size asked for. For 1024x768, a mode of 800x600 is 224 + 168 = 392 away and one of 1280x1024
// is 256 + 256 = 512 away, so 800x600 is set. If no mode can be queried, mode 0 is set.
EFI_STATUS SelectBestGopMode(UINT32 Width, UINT32 Height) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = PostGraphicsOutput;
  if (gop == nullptr || gop->Mode == nullptr) return EFI_UNSUPPORTED;
  UINT32 best = 0;
  UINT64 bestDistance = ~0ULL;
  for (UINT32 mode = 0; mode < gop->Mode->MaxMode; mode++) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (EFI_ERROR(gop->QueryMode(gop, mode, &size, &info)) || info == nullptr) continue;
    // Signed 64-bit, because the difference of two unsigned sizes would wrap when the mode is the
    // smaller one.
    const INT64 dw = static_cast<INT64>(info->HorizontalResolution) - static_cast<INT64>(Width);
    const INT64 dh = static_cast<INT64>(info->VerticalResolution) - static_cast<INT64>(Height);
    const UINT64 distance = static_cast<UINT64>(dw < 0 ? -dw : dw) + static_cast<UINT64>(dh < 0 ? -dh : dh);
    // QueryMode allocates the information block for each mode, and the caller has to free it.
    FreePoolAndClear(&info);
    // On equal distances the later mode wins.
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = mode;
    }
  }
  return gop->SetMode(gop, best);
}

// Gives the caller a pool buffer with the whole screen, meant for RestoreGopScreen, which frees
// it. Null when quiet boot is off, there is no usable graphics output, the screen is above the
// size limit or the copy fails; the sizes are then not written.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL* CaptureGopScreen(UINT32* Width, UINT32* Height) {
  FindGraphicsOutput();
  UINT32 width = 0, height = 0;
  if (QuietBootActive == 0 || PostGraphicsOutput == nullptr || EFI_ERROR(GetGopResolution(&width, &height))) {
    return nullptr;
  }
  // Widened before the multiplication so the product is not cut to 32 bits ahead of the limit
  // check.
  const UINT64 bytes = static_cast<UINT64>(width) * height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  if (bytes == 0 || bytes > kMaxScreenCaptureBytes) return nullptr;
  auto* capture = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocateBuffer(static_cast<UINTN>(bytes)));
  if (capture == nullptr) return nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = PostGraphicsOutput;
  if (EFI_ERROR(gop->Blt(gop, capture, EfiBltVideoToBltBuffer, 0, 0, 0, 0, width, height, 0))) {
    FreePoolAndClear(&capture);
    return nullptr;
  }
  if (Width != nullptr) *Width = width;
  if (Height != nullptr) *Height = height;
  return capture;
}

// Takes over Capture and frees it on the way out, so the caller must not use it again. Outside
// quiet boot the text POST screen is drawn anew after the copy.
VOID RestoreGopScreen(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Capture, UINT32 Width, UINT32 Height) {
  if (Capture == nullptr) return;
  if (ConsoleControl != nullptr) ConsoleControl->SetMode(ConsoleControl, EfiConsoleControlScreenGraphics);
  UINT32 width = 0, height = 0;
  if (Width != 0 && Height != 0 && !EFI_ERROR(GetGopResolution(&width, &height)) &&
      (width != Width || height != Height)) {
    // The copy is drawn with its own width and height, so the mode it was taken in has to come
    // back first.
    SelectBestGopMode(Width, Height);
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = PostGraphicsOutput;
  if (gop != nullptr && Width != 0 && Height != 0) {
    gop->Blt(gop, Capture, EfiBltBufferToVideo, 0, 0, 0, 0, Width, Height, 0);
  }
  if (PlatformServices.SystemTable->ConOut != nullptr && (QuietBootActive == 0 || PostGraphicsOutput == nullptr)) {
    // The shadow must match the screen, which is cleared next; cells it still held as drawn would
    // otherwise be taken for unchanged.
    if (ShadowScreen != nullptr) std::memset(ShadowScreen, 0, sizeof *ShadowScreen);
    ClearGraphicsScreen();
    InvalidateBootLogoTable();
    DrawPostLogo();
  }
  FreePoolAndClear(&Capture);
}

// Does nothing outside quiet boot, so the progress bar, which is drawn only through here, does not
// paint over a text screen. Pixel is a by-value copy whose address Blt can take.
VOID BltFillRectangle(UINTN X, UINTN Y, UINTN Width, UINTN Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = PostGraphicsOutput;
  if (QuietBootActive == 0 || gop == nullptr || Width == 0 || Height == 0) return;
  gop->Blt(gop, &Pixel, EfiBltVideoFill, 0, 0, X, Y, Width, Height, 0);
}

// ---- images ------------------------------------------------------------------------------------

VOID ScaleImageBilinear(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Source, UINTN SourceWidth, UINTN SourceHeight,
                        EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Destination, UINTN DestinationWidth, UINTN DestinationHeight) {
  // An empty picture on either side has no steps to take.
  if (Source == nullptr || Destination == nullptr || SourceWidth == 0 || SourceHeight == 0 || DestinationWidth == 0 ||
      DestinationHeight == 0) {
    return;
  }
  // Source steps per destination pixel in 1/256 units. Going from 4 columns to 8, sx is 128;
  // column 3 then lies at 384, which is source column 1 plus 128/256, halfway to column 2.
  const UINT64 sx = static_cast<UINT64>(SourceWidth) * 256 / DestinationWidth;
  const UINT64 sy = static_cast<UINT64>(SourceHeight) * 256 / DestinationHeight;
  for (UINTN r = 0; r < DestinationHeight; r++) {
    const UINT64 py = r * sy;
    UINT64 y0 = py >> 8;
    if (y0 >= SourceHeight) y0 = SourceHeight - 1;
    const INT64 fy = static_cast<INT64>(py & 0xFF);
    // The last row has no row below it and is blended with itself, which keeps the reads inside
    // the source. Columns are handled the same way.
    const UINT64 y1 = y0 + 1 < SourceHeight ? y0 + 1 : y0;
    for (UINTN c = 0; c < DestinationWidth; c++) {
      const UINT64 px = c * sx;
      UINT64 x0 = px >> 8;
      if (x0 >= SourceWidth) x0 = SourceWidth - 1;
      const INT64 fx = static_cast<INT64>(px & 0xFF);
      const UINT64 x1 = x0 + 1 < SourceWidth ? x0 + 1 : x0;
      const UINT8* p00 = &Source[y0 * SourceWidth + x0].Blue;
      const UINT8* p01 = &Source[y0 * SourceWidth + x1].Blue;
      const UINT8* p10 = &Source[y1 * SourceWidth + x0].Blue;
      const UINT8* p11 = &Source[y1 * SourceWidth + x1].Blue;
      UINT8* out = &Destination[r * DestinationWidth + c].Blue;
      // Blue, Green and Red lie next to each other, so k steps through them from the Blue pointer.
      // The fourth byte of the destination is not written; DrawImage passes a zeroed buffer.
      for (UINTN k = 0; k < 3; k++) {
        // Each blend carries a factor of 256, so both together are divided by 65536. With 100 on
        // the left, 200 on the right and fx 128, top is 25600 + 12800 = 38400; with fy 0 the
        // result is 38400 * 256 / 65536 = 150. Signed values are needed because a neighbour may be
        // darker.
        const INT64 top = p00[k] * 256 + fx * (p01[k] - p00[k]);
        const INT64 bottom = p10[k] * 256 + fx * (p11[k] - p10[k]);
        out[k] = static_cast<UINT8>((top * 256 + (bottom - top) * fy) / 65536);
      }
    }
  }
}

// X1 and Y1 are exclusive, so X1 - X0 is the width. Without Add the old box is dropped. Adding a
// 100x60 picture at (250, 40) to the box (100, 50)-(300, 150) gives (100, 40)-(350, 150).
VOID TrackLogoBounds(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, BOOLEAN Add) {
  if (!Add) {
    LogoBox = {X, Y, X + Width, Y + Height};
    return;
  }
  if (X < LogoBox.X0) LogoBox.X0 = X;
  if (Y < LogoBox.Y0) LogoBox.Y0 = Y;
  if (X + Width > LogoBox.X1) LogoBox.X1 = X + Width;
  if (Y + Height > LogoBox.Y1) LogoBox.Y1 = Y + Height;
}

// Turns Alignment into a top left corner, clips the rectangle to the bitmap and the screen, and
// draws what remains. Offsets count inwards from the edge the alignment names; a centred axis
// ignores its offset. Pitch is the length of a bitmap row in pixels.
VOID DrawBitmapAligned(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap, UINT32 Alignment, UINTN Width, UINTN Height,
                       INT64 X, INT64 Y, UINTN Pitch) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = PostGraphicsOutput;
  UINT32 screenWidth = 0, screenHeight = 0;
  if (Bitmap == nullptr || gop == nullptr || EFI_ERROR(GetGopResolution(&screenWidth, &screenHeight))) return;
  // Signed copies, since a centred or edge-aligned position becomes negative when the bitmap is
  // larger than the screen.
  const INT64 W = screenWidth, H = screenHeight;
  const INT64 w = static_cast<INT64>(Width), h = static_cast<INT64>(Height);
  INT64 sourceX = 0, sourceY = 0, drawW = w, drawH = h;
  const BOOLEAN external = PostScreenFlags[kPostScreenFlagsExternalDrawing] != 0;
  if (external) {
    // The external component's region of the bitmap replaces its own rectangle.
    sourceX = ExternalRegion.X;
    sourceY = ExternalRegion.Y;
    drawW = ExternalRegion.Width;
    drawH = ExternalRegion.Height;
    if (drawW == 0 || drawH == 0) return;
  }
  INT64 left = X, top = Y;
  switch (Alignment) {
    case 0:
      left = external ? ExternalRegion.X : X;
      top = external ? ExternalRegion.Y : Y;
      break;
    case 1:
      left = (W - w) / 2;
      top = Y;
      break;
    case 2:
      left = W - w - X;
      top = Y;
      break;
    case 3:
      left = W - w - X;
      top = (H - h) / 2;
      break;
    case 4:
      left = W - w - X;
      top = H - h - Y;
      break;
    case 5:
      left = (W - w) / 2;
      top = H - h - Y;
      break;
    case 6:
      left = X;
      top = H - h - Y;
      break;
    case 7:
      left = X;
      top = (H - h) / 2;
      break;
    case 8:
      if (external) {
        left = (W - w) / 2 + ExternalRegion.X;
        top = (H - h) / 2 + ExternalRegion.Y;
      } else {
        left = (W - w) / 2;
        // A picture of at most 40% of the screen both ways has its centre 38.2% down instead of
        // halfway. On 1920x1080, a 400x200 picture gets 1080 * 382 / 1000 - 100 = 312 as its top;
        // a larger one is centred.
        top = w <= W * 40 / 100 && h <= H * 40 / 100 ? H * 382 / 1000 - h / 2 : (H - h) / 2;
      }
      break;
    // Other alignments use X and Y as they are; ShowBoardImage passes 9 for this.
    default: break;
  }
  // The part left of the screen is cut from the source as well: with left at -10, drawing starts
  // 10 columns further into the bitmap, is 10 columns narrower and begins at screen column 0.
  if (left < 0) {
    sourceX -= left;
    drawW += left;
    left = 0;
  }
  if (top < 0) {
    sourceY -= top;
    drawH += top;
    top = 0;
  }
  // Never past the bitmap's own columns and rows, nor the screen's.
  if (drawW > w - sourceX) drawW = w - sourceX;
  if (drawH > h - sourceY) drawH = h - sourceY;
  if (drawW > W - left) drawW = W - left;
  if (drawH > H - top) drawH = H - top;
  // Clipping can leave nothing, and a negative size would turn into a huge one in the unsigned
  // conversion below.
  if (drawW <= 0 || drawH <= 0) return;
  // The row length goes along in bytes because clipping may make the drawn width smaller than the
  // bitmap's row.
  gop->Blt(gop, const_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(Bitmap), EfiBltBufferToVideo, static_cast<UINTN>(sourceX),
           static_cast<UINTN>(sourceY), static_cast<UINTN>(left), static_cast<UINTN>(top), static_cast<UINTN>(drawW),
           static_cast<UINTN>(drawH), Pitch * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  // The clipped rectangle is recorded, so LogoBox covers only pixels that are on the screen.
  if (LogoBoundsCounter != 0) {
    TrackLogoBounds(static_cast<UINT64>(left), static_cast<UINT64>(top), static_cast<UINT64>(drawW),
                    static_cast<UINT64>(drawH), LogoBoundsCounter > 1 ? TRUE : FALSE);
    // Stops at 0xFF; wrapping to 0 would switch the recording off.
    if (LogoBoundsCounter < 0xFF) LogoBoundsCounter++;
  }
}

// Decodes, fits and draws one image. Width and Height receive the decoded size, not the scaled
// one, and are set even if the picture is then not drawn. EFI_SUCCESS therefore means that the
// image was decoded, not that it is visible.
EFI_STATUS DrawImage(const VOID* Image, UINTN Size, UINT32 Alignment, INT64 X, INT64 Y, BOOLEAN AllowModeChange,
                     UINTN* Width, UINTN* Height) {
  FindGraphicsOutput();
  UINT32 screenWidth = 0, screenHeight = 0;
  if (PostGraphicsOutput == nullptr || EFI_ERROR(GetGopResolution(&screenWidth, &screenHeight))) {
    return EFI_UNSUPPORTED;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* picture = nullptr;
  UINTN w = 0, h = 0;
  EFI_STATUS status = DecodeImage(Image, Size, &picture, &w, &h);
  if (EFI_ERROR(status)) return status;
  if (Width != nullptr) *Width = w;
  if (Height != nullptr) *Height = h;
  if (w == 0 || h == 0) {
    FreePoolAndClear(&picture);
    return EFI_SUCCESS;
  }
  if (AllowModeChange && (w > screenWidth || h > screenHeight) && ScaledLogoMode == 0) {
    SelectBestGopMode(static_cast<UINT32>(w), static_cast<UINT32>(h));
    // The mode may have changed, and the placement and the remembered size below must use the new
    // one.
    GetGopResolution(&screenWidth, &screenHeight);
  }
  ImageScreenWidth = screenWidth;
  ImageScreenHeight = screenHeight;

  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* drawn = picture;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* scaled = nullptr;
  UINT64 drawnW = w, drawnH = h;
  INT64 y = Y;
  if (LogoBoundsCounter != 0 && ScaledLogoMode != 0) {
    // The picture is scaled up or down to fit a box of 40% of the screen each way, keeping its
    // proportions. On 1920x1080 the box is 768x432.
    const UINT64 maxW = static_cast<UINT64>(screenWidth) * 4 / 10;
    const UINT64 maxH = static_cast<UINT64>(screenHeight) * 4 / 10;
    UINT64 fitW = 0, fitH = 0;
    // Compares the proportions by cross-multiplying, without fractions. 1600x400 gives 691200
    // against 307200, so the width is the limit and the result is 768x192. 800x600 gives 345600
    // against 460800, so the height is the limit and the result is 576x432.
    if (maxH * w >= maxW * h) {
      fitW = maxW;
      fitH = static_cast<UINT64>(h) * screenWidth * 4 / 10 / w;
    } else {
      fitH = maxH;
      fitW = static_cast<UINT64>(w) * screenHeight * 4 / 10 / h;
    }
    // A very thin picture can round to 0 on one side. Then, or when the allocation fails, the
    // picture is drawn in its own size and clipped to the screen.
    if (fitW != 0 && fitH != 0) {
      scaled = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(
          AllocateZeroedBuffer(static_cast<UINTN>(fitW * fitH * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL))));
    }
    if (scaled != nullptr) {
      ScaleImageBilinear(picture, w, h, scaled, static_cast<UINTN>(fitW), static_cast<UINTN>(fitH));
      drawn = scaled;
      drawnW = fitW;
      drawnH = fitH;
    }
    // For alignment 1 the caller's Y is replaced so that the centre lies 38.2% down: a logo 432
    // high on a 1080 screen starts at 412 - 216 = 196.
    if (Alignment == 1) y = static_cast<INT64>(screenHeight) * 382 / 1000 - static_cast<INT64>(drawnH) / 2;
  } else if (w > screenWidth || h > screenHeight) {
    // Without scaling, a picture larger than the screen is left out rather than drawn in part.
    FreePoolAndClear(&picture);
    return EFI_SUCCESS;
  }
  DrawBitmapAligned(drawn, Alignment, static_cast<UINTN>(drawnW), static_cast<UINTN>(drawnH), X, y,
                    static_cast<UINTN>(drawnW));
  FreePoolAndClear(&scaled);
  FreePoolAndClear(&picture);
  return EFI_SUCCESS;
}

// Renders a line in the system font to a new bitmap that the caller frees. The size comes from the
// first row of the measuring call. The outputs are written only on success, and Pitch equals Width
// because the rows have no padding.
EFI_STATUS RenderStringToBitmap(const CHAR16* Text, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
                                EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background, UINTN* Width,
                                EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Bitmap, UINTN* Pitch) {
  if (Text == nullptr || Width == nullptr || Bitmap == nullptr || Pitch == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(LocateHiiProtocols()) || HiiFontProtocol == nullptr) return EFI_UNSUPPORTED;
  EFI_FONT_DISPLAY_INFO info = {};
  info.ForegroundColor = Foreground;
  info.BackgroundColor = Background;
  info.FontInfoMask = EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_SYS_STYLE;

  // First the line's size, then the line into a bitmap of that size.
  EFI_IMAGE_OUTPUT* probe = nullptr;
  EFI_HII_ROW_INFO* rows = nullptr;
  UINTN rowCount = 0;
  // With a null image pointer the font protocol allocates its own output, which is needed here
  // just for the row information and is freed at once, bitmap included.
  EFI_STATUS status = HiiFontProtocol->StringToImage(HiiFontProtocol, EFI_HII_OUT_FLAG_WRAP, Text, &info, &probe, 0, 0,
                                                     &rows, &rowCount, nullptr);
  if (probe != nullptr) {
    FreePoolAndClear(&probe->Image.Bitmap);
    FreePoolAndClear(&probe);
  }
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&rows);
    return status;
  }
  const UINTN lineWidth = rows != nullptr && rowCount > 0 ? rows[0].LineWidth : 0;
  const UINTN lineHeight = rows != nullptr && rowCount > 0 ? rows[0].LineHeight : 0;
  FreePoolAndClear(&rows);
  // EFI_IMAGE_OUTPUT holds its width and height in 16 bits, so a larger line would be cut in the
  // conversions below.
  if (lineWidth == 0 || lineHeight == 0 || lineWidth > 0xFFFF || lineHeight > 0xFFFF) return EFI_UNSUPPORTED;

  auto* image = static_cast<EFI_IMAGE_OUTPUT*>(AllocateZeroedBuffer(sizeof(EFI_IMAGE_OUTPUT)));
  auto* bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(
      AllocateZeroedBuffer(lineWidth * lineHeight * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  if (image == nullptr || bitmap == nullptr) {
    FreePoolAndClear(&image);
    FreePoolAndClear(&bitmap);
    return EFI_OUT_OF_RESOURCES;
  }
  image->Width = static_cast<UINT16>(lineWidth);
  image->Height = static_cast<UINT16>(lineHeight);
  image->Image.Bitmap = bitmap;
  status = HiiFontProtocol->StringToImage(HiiFontProtocol, EFI_HII_OUT_FLAG_WRAP, Text, &info, &image, 0, 0, nullptr,
                                          nullptr, nullptr);
  // Only the descriptor is freed; the bitmap it pointed at goes to the caller, or is freed below
  // on failure.
  FreePoolAndClear(&image);
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&bitmap);
    return status;
  }
  *Width = lineWidth;
  *Pitch = lineWidth;
  *Bitmap = bitmap;
  return EFI_SUCCESS;
}

// ---- the progress bar --------------------------------------------------------------------------

VOID DrawProgressBar() {
  ProgressBarRecord* bar = PostProgressBar();
  if (bar == nullptr || bar->Visible == 0 || bar->Position > bar->Width) return;
  if (bar->Background == nullptr || bar->Frame == nullptr || bar->Fill == nullptr) return;
  BltFillRectangle(bar->X, bar->Y, bar->Width, bar->Height, *bar->Background);
  BltFillRectangle(bar->X, bar->Y, bar->Position, bar->Height, *bar->Fill);
  // A bar thinner than the frame is left without one; the subtractions below would wrap.
  if (bar->Width < kProgressFrame || bar->Height < kProgressFrame) return;
  BltFillRectangle(bar->X, bar->Y, bar->Width, kProgressFrame, *bar->Frame);
  BltFillRectangle(bar->X, bar->Y + bar->Height - kProgressFrame, bar->Width, kProgressFrame, *bar->Frame);
  BltFillRectangle(bar->X, bar->Y, kProgressFrame, bar->Height, *bar->Frame);
  BltFillRectangle(bar->X + bar->Width - kProgressFrame, bar->Y, kProgressFrame, bar->Height, *bar->Frame);
}

// Position is not limited here. With a Width of 300 and a StepWidth of 50 the sixth step fills the
// bar, and a seventh leaves the screen as it was.
VOID StepProgressBar() {
  ProgressBarRecord* bar = PostProgressBar();
  if (bar == nullptr) return;
  bar->Position += bar->StepWidth;
  DrawProgressBar();
}

// ---- the text-mode POST screen -----------------------------------------------------------------

VOID DrawPostLogo() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
  if (conOut == nullptr) return;
  // A phase beyond the running setup is kept, so a later redraw does not take the boot flow back
  // to the logo.
  if (BootPhase <= kBootPhaseSetupRunning) BootPhase = kBootPhaseLogo;
  if (ConsoleControl != nullptr) ConsoleControl->SetMode(ConsoleControl, EfiConsoleControlScreenText);

  UINTN columns = 0, rows = 0;
  if (conOut->Mode == nullptr || EFI_ERROR(conOut->QueryMode(conOut, conOut->Mode->Mode, &columns, &rows))) {
    ScreenColumns = kFallbackColumns;
    ScreenRows = kFallbackRows;
  } else if (ScreenColumns < columns && ScreenRows < rows) {
    SetTextModeToScreenSize();
  }
  conOut->EnableCursor(conOut, FALSE);
  conOut->SetAttribute(conOut, kTextAttribute);
  conOut->ClearScreen(conOut);
  // In a later phase the screen is only cleared. No logo is on it any more, so the published table
  // is marked accordingly.
  if (BootPhase > kBootPhaseSetupRunning) {
    InvalidateBootLogoTable();
    return;
  }
  // A console in text mode paints its cells on ClearScreen: the logo is drawn after the last
  // clear, into rows the POST messages never write.
  conOut->ClearScreen(conOut);
  conOut->EnableCursor(conOut, FALSE);

  UINT64 logoRows = 0;
  UINT32 width = 0, height = 0;
  FindGraphicsOutput();
  if (PostGraphicsOutput != nullptr && !EFI_ERROR(GetGopResolution(&width, &height))) {
    // The logo starts at the top left corner of the centred text area, not of the screen. With
    // 80x25 cells on 800x600 the area is 640x475, which gives x = 80 and y = 62. A text area
    // larger than the screen gives negative values, which DrawBitmapAligned clips.
    const INT64 x = (static_cast<INT64>(width) - static_cast<INT64>(ScreenColumns * kCellWidth)) / 2;
    const INT64 y = (static_cast<INT64>(height) - static_cast<INT64>(ScreenRows * kCellHeight)) / 2;
    VOID* logo = nullptr;
    UINTN size = 0;
    if (!EFI_ERROR(ReadVolumeImage(&gPostLogoFileGuid, &logo, &size))) {
      UINTN logoWidth = 0, logoHeight = 0;
      if (!EFI_ERROR(DrawImage(logo, size, 0, x, y, FALSE, &logoWidth, &logoHeight))) {
        // Rounded up to whole text rows: a logo 100 pixels high takes (100 + 18) / 19 = 6 rows.
        logoRows = (logoHeight + kCellHeight - 1) / kCellHeight;
      }
      FreePoolAndClear(&logo);
    }
    // The screen was cleared and redrawn, so a table published earlier no longer describes what is
    // shown.
    InvalidateBootLogoTable();
  }
  if (logoRows > ScreenRows) logoRows = ScreenRows;
  // The console is blank now: the next flush rewrites every cell that is not.
  if (ShadowScreen != nullptr) std::memset(ShadowScreen, 0, sizeof *ShadowScreen);
  SetLogoArea(logoRows);
  CallHookChain(HOOK_AFTER_LOGO, EmptyHookFunction);
}

// ---- the boot graphics table -------------------------------------------------------------------

UINT8* CaptureLogoAreaAsBmp(UINTN* Size) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = PostGraphicsOutput;
  if (Size == nullptr || gop == nullptr) return nullptr;
  // An empty or inverted box holds no logo.
  if (LogoBox.X1 <= LogoBox.X0 || LogoBox.Y1 <= LogoBox.Y0) return nullptr;
  const UINT64 width = LogoBox.X1 - LogoBox.X0;
  const UINT64 height = LogoBox.Y1 - LogoBox.Y0;
  // A BMP stores both sizes as signed 32-bit numbers. The limit also keeps the products below
  // within 64 bits, so the size checks see true values.
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return nullptr;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels are 15 bytes and take 16. The padding
  // stays 0 from the zeroed allocation.
  const UINT64 rowBytes = (width * 3 + 3) & ~3ULL;
  const UINT64 imageBytes = rowBytes * height;
  const UINT64 pixelBytes = width * height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  if (imageBytes + kBmpHeaderSize > kMaxLogoCaptureBytes || pixelBytes > kMaxScreenCaptureBytes) return nullptr;

  auto* pixels = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocateBuffer(static_cast<UINTN>(pixelBytes)));
  auto* bmp = static_cast<UINT8*>(AllocateZeroedBuffer(static_cast<UINTN>(imageBytes + kBmpHeaderSize)));
  if (pixels == nullptr || bmp == nullptr ||
      EFI_ERROR(gop->Blt(gop, pixels, EfiBltVideoToBltBuffer, LogoBox.X0, LogoBox.Y0, 0, 0, width, height, 0))) {
    FreePoolAndClear(&pixels);
    FreePoolAndClear(&bmp);
    return nullptr;
  }
  bmp[0] = 'B';
  bmp[1] = 'M';
  WriteU32(bmp + 2, static_cast<UINT32>(imageBytes + kBmpHeaderSize));
  // Offset of the pixel data, which follows the headers directly.
  WriteU32(bmp + 10, kBmpHeaderSize);
  WriteU32(bmp + 14, 40);
  WriteU32(bmp + 18, static_cast<UINT32>(width));
  WriteU32(bmp + 22, static_cast<UINT32>(height));
  WriteU16(bmp + 26, 1);
  WriteU16(bmp + 28, 24);
  WriteU32(bmp + 34, static_cast<UINT32>(imageBytes));
  for (UINT64 row = 0; row < height; row++) {
    // With a positive height a BMP holds its bottom row first, so screen row 0 goes to the last
    // row of the file.
    UINT8* out = bmp + kBmpHeaderSize + (height - 1 - row) * rowBytes;
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* in = pixels + row * width;
    for (UINT64 c = 0; c < width; c++) {
      out[c * 3] = in[c].Blue;
      out[c * 3 + 1] = in[c].Green;
      out[c * 3 + 2] = in[c].Red;
    }
  }
  FreePoolAndClear(&pixels);
  *Size = static_cast<UINTN>(imageBytes + kBmpHeaderSize);
  return bmp;
}

// Fills in the ACPI table that tells the operating system where the boot logo is. Only the address
// of Image is stored, so the image must live as long as the table is published. X and Y are the
// logo's position on the screen.
EFI_STATUS BuildBootGraphicsTable(VOID** Table, UINTN* Size, const VOID* Image, UINT32 X, UINT32 Y) {
  if (Table == nullptr || Size == nullptr || Image == nullptr) return EFI_INVALID_PARAMETER;
  auto* t = static_cast<UINT8*>(AllocateZeroedBuffer(kBootGraphicsTableSize));
  if (t == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(t, "BGRT", 4);
  WriteU32(t + 4, kBootGraphicsTableSize);
  t[8] = 1;
  std::memcpy(t + 10, "QUIVAR", 6);
  std::memcpy(t + 16, "Q A V ", 6);
  WriteU32(t + 24, 0x01072009);
  std::memcpy(t + 28, "QAV ", 4);
  WriteU32(t + 32, 0x00010013);
  WriteU16(t + 36, 1);
  // The status byte: 1 says that the image is on the screen. InvalidateBootLogoTable clears it.
  // The 0 after it gives the image type, a bitmap.
  t[38] = 1;
  t[39] = 0;
  WriteU64(t + 40, reinterpret_cast<UINTN>(Image));
  WriteU32(t + 48, X);
  WriteU32(t + 52, Y);
  // Has to come after the last field, because the checksum covers the whole table.
  SetChecksum(t, kBootGraphicsTableSize, 9);
  *Table = t;
  *Size = kBootGraphicsTableSize;
  return EFI_SUCCESS;
}

// On success Image belongs to this code and is freed with its table; on failure it is still the
// caller's. The new table is installed before the old one is removed, so a failure leaves the old
// one in place.
EFI_STATUS PublishBootGraphicsTable(VOID* Image, UINT32 X, UINT32 Y) {
  EFI_ACPI_TABLE_PROTOCOL* acpi = AcpiTableProtocol();
  if (acpi == nullptr) return EFI_NOT_FOUND;
  VOID* table = nullptr;
  UINTN size = 0;
  EFI_STATUS status = BuildBootGraphicsTable(&table, &size, Image, X, Y);
  if (EFI_ERROR(status)) return status;
  UINTN key = 0;
  status = acpi->InstallAcpiTable(acpi, table, size, &key);
  if (EFI_ERROR(status)) {
    FreePoolAndClear(&table);
    return status;
  }
  // A table published before is replaced: the new one is what the system sees.
  if (BootGraphicsTable != nullptr) {
    acpi->UninstallAcpiTable(acpi, BootGraphicsTableKey);
    FreePoolAndClear(&BootGraphicsTable);
    // Publishing the same image again, for example at a new position, must not free it under the
    // new table.
    if (BootGraphicsImage != Image) FreePoolAndClear(&BootGraphicsImage);
  }
  BootGraphicsTable = table;
  BootGraphicsImage = Image;
  BootGraphicsTableKey = key;
  return EFI_SUCCESS;
}

// Says that the logo is no longer shown without withdrawing the table. The ACPI protocol works on
// its own copy, so the changed table has to be uninstalled and installed again, under a new key.
// The image is kept because the table still points at it.
VOID InvalidateBootLogoTable() {
  if (BootGraphicsTable == nullptr) return;
  auto* t = static_cast<UINT8*>(BootGraphicsTable);
  t[38] = 0;
  SetChecksum(t, kBootGraphicsTableSize, 9);
  EFI_ACPI_TABLE_PROTOCOL* acpi = AcpiTableProtocol();
  if (acpi == nullptr || EFI_ERROR(acpi->UninstallAcpiTable(acpi, BootGraphicsTableKey))) return;
  BootGraphicsTableKey = 0;
  UINTN key = 0;
  if (!EFI_ERROR(acpi->InstallAcpiTable(acpi, t, kBootGraphicsTableSize, &key))) BootGraphicsTableKey = key;
}

// Memory is freed only once the table is uninstalled. Until then the published table still holds
// the image's address, so a failure keeps everything for a later call.
VOID RemoveBootLogoTable() {
  if (BootGraphicsTable == nullptr) return;
  EFI_ACPI_TABLE_PROTOCOL* acpi = AcpiTableProtocol();
  if (acpi == nullptr || EFI_ERROR(acpi->UninstallAcpiTable(acpi, BootGraphicsTableKey))) return;
  FreePoolAndClear(&BootGraphicsImage);
  FreePoolAndClear(&BootGraphicsTable);
  BootGraphicsTableKey = 0;
}

// Reports the screen size that DrawImage last worked with, and FALSE before there was one. The
// outputs are optional.
BOOLEAN GetGraphicsModeToRestore(UINT32* Width, UINT32* Height) {
  if (ImageScreenWidth == 0 || ImageScreenHeight == 0) return FALSE;
  if (Width != nullptr) *Width = static_cast<UINT32>(ImageScreenWidth);
  if (Height != nullptr) *Height = static_cast<UINT32>(ImageScreenHeight);
  return TRUE;
}

// ---- boot-flow row 0x0B ------------------------------------------------------------------------

EFI_STATUS EFIAPI ShowBoardImage(const BootFlowEntry* Row) {
  BOARD_IMAGE_PROTOCOL* board = nullptr;
  EFI_STATUS status =
      BootServices()->LocateProtocol(&gBoardImageProtocolGuid, nullptr, reinterpret_cast<VOID**>(&board));
  if (EFI_ERROR(status)) return status;
  if (board == nullptr || board->GetImage == nullptr || board->Done == nullptr) return EFI_NOT_FOUND;
  UINTN x = 0, y = 0;
  UINT8* image = nullptr;
  // The picture is optional: a failed call, a null image or another format skips the drawing, but
  // not the Done call below.
  if (!EFI_ERROR(board->GetImage(board, &x, &y, &image)) && image != nullptr && image[0] == 'B' && image[1] == 'M') {
    // The board's picture carries its size in its header.
    UINT32 fileSize = 0;
    std::memcpy(&fileSize, image + 2, sizeof fileSize);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* picture = nullptr;
    UINTN w = 0, h = 0;
    if (!EFI_ERROR(DecodeImage(image, fileSize, &picture, &w, &h))) {
      FindGraphicsOutput();
      DrawBitmapAligned(picture, 9, w, h, static_cast<INT64>(x), static_cast<INT64>(y), w);
    }
    FreePoolAndClear(&picture);
  }
  // Called whether or not a picture was drawn, and its status becomes the result of the row.
  return board->Done(board);
}
