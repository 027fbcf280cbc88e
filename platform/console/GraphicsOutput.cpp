// Graphics output over an in-memory frame buffer, and the console handle that carries it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/console/DrawnTexts.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"

namespace hosted::console {
namespace {

// The display controller's device path: PciRoot(0)/Pci(2,0).
#pragma pack(push, 1)
struct DisplayDevicePath {
  ACPI_HID_DEVICE_PATH root;
  PCI_DEVICE_PATH pci;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)
// Packing matters because whoever walks a device path steps from node to node by the length in
// each header: 12 bytes of ACPI node, 6 of PCI node and 4 of end node must add up to 22 with no
// gap.
static_assert(sizeof(DisplayDevicePath) == 22);

// The members point at each other: protocol.Mode at mode, mode.Info at info, and
// mode.FrameBufferBase at the storage of frame. Callers hold these addresses too, so the object
// lives in one static and is changed in place.
struct GraphicsState {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
  std::vector<uint32_t> frame;
  DisplayDevicePath devicePath{};
  EFI_HANDLE handle = nullptr;
  bool installed = false;
};

GraphicsState& State() {
  static GraphicsState state;
  return state;
}

// True when [start, start + length) lies inside [0, limit).
bool Within(UINTN start, UINTN length, UINTN limit) { return start <= limit && length <= limit - start; }

// Needs number < modes.size(); GopSetMode checks that and InstallGraphics makes sure mode 0
// exists. The assign may move the pixels to new storage, so base and size are published again
// after it, and a pointer taken earlier from FrameBuffer() must not be used any more.
void ApplyMode(uint32_t number) {
  GraphicsState& s = State();
  s.info = s.modes[number];
  s.mode.Mode = number;
  s.frame.assign(static_cast<size_t>(s.info.HorizontalResolution) * s.info.VerticalResolution, 0);
  s.mode.FrameBufferBase = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(s.frame.data());
  // In bytes, not pixels: 1024 x 768 gives 786432 pixels and 3145728 bytes.
  s.mode.FrameBufferSize = s.frame.size() * sizeof(uint32_t);
  LogEvent("console.mode")
      .Str("output", "graphics")
      .Num("mode", number)
      .Num("width", s.info.HorizontalResolution)
      .Num("height", s.info.VerticalResolution);
}

EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  ServiceEntry entry("Gop.QueryMode", Query(ModeNumber));
  GraphicsState& s = State();
  if (This != &s.protocol || SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= s.modes.size()) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller frees the record with FreePool.
  void* copy = nullptr;
  // The copy keeps callers away from the mode table. If the allocation fails, both out parameters
  // stay as they were.
  EFI_STATUS status = BootServices()->AllocatePool(EfiBootServicesData, sizeof(**Info), &copy);
  if (EFI_ERROR(status)) return status;
  std::memcpy(copy, &s.modes[ModeNumber], sizeof(**Info));
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(copy);
  *SizeOfInfo = sizeof(**Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber) {
  ServiceEntry entry("Gop.SetMode", kActs);
  GraphicsState& s = State();
  if (This != &s.protocol) return EFI_INVALID_PARAMETER;
  // A foreign protocol pointer is an invalid parameter, but an unknown mode number is unsupported,
  // unlike in GopQueryMode, where both are invalid parameters.
  if (ModeNumber >= s.modes.size()) return EFI_UNSUPPORTED;
  ApplyMode(ModeNumber);  // a new, black screen even when the mode stays
  internal::ScreenChanged();
  drawn::ScreenCleared();
  NoteProgress();
  return EFI_SUCCESS;
}

// Coordinates and sizes count pixels, Delta counts bytes. Each operation checks its screen
// rectangles before it touches a pixel, so a refused call changes nothing. The size of the
// caller's buffer is not known here, so it has to be large enough for the rectangle asked for.
// After a write to the screen, the text side and the drawn texts are told of the rectangle even
// when no pixel changed.
EFI_STATUS EFIAPI GopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                         EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                         UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  ServiceEntry entry("Gop.Blt",
                     Query(BltBuffer, BltOperation, SourceX, SourceY, DestinationX, DestinationY, Width, Height));
  GraphicsState& s = State();
  if (This != &s.protocol || BltOperation >= EfiGraphicsOutputBltOperationMax || Width == 0 || Height == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Only a move within the screen does without the buffer; a fill reads its one pixel from it.
  if (BltOperation != EfiBltVideoToVideo && BltBuffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN screenWidth = s.info.HorizontalResolution;
  const UINTN screenHeight = s.info.VerticalResolution;
  // Rows of the caller's buffer: Delta bytes apart, Width pixels when Delta is 0.
  if (Delta == 0) Delta = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  // y steps in bytes and x in pixels, so the cast to pixels comes between them: with Delta 400, x
  // 2 and y 3 lie 3 * 400 + 2 * 4 = 1208 bytes into the buffer.
  auto bufferRow = [&](UINTN x, UINTN y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(BltBuffer) + y * Delta) + x;
  };
  // Screen rows follow each other without padding, as ModeInfo sets PixelsPerScanLine to the
  // width.
  auto videoRow = [&](UINTN x, UINTN y) { return s.frame.data() + y * screenWidth + x; };
  const size_t rowBytes = Width * sizeof(uint32_t);
  // Only pixels that change are the screen changing; painting what is there already is idle.
  bool changed = false;

  switch (BltOperation) {
    case EfiBltVideoFill: {
      // Within subtracts instead of adding, so huge values cannot wrap around: start 1000 and
      // length 100 on a width of 1024 fail because 100 > 24.
      if (!Within(DestinationX, Width, screenWidth) || !Within(DestinationY, Height, screenHeight)) {
        return EFI_INVALID_PARAMETER;
      }
      uint32_t pixel;
      std::memcpy(&pixel, BltBuffer, sizeof(pixel));
      for (UINTN row = 0; row < Height; ++row) {
        uint32_t* line = videoRow(DestinationX, DestinationY + row);
        // Once one differing pixel is found the later rows are no longer compared, but they are
        // still filled.
        if (!changed) changed = std::any_of(line, line + Width, [pixel](uint32_t p) { return p != pixel; });
        std::fill_n(line, Width, pixel);
      }
      if (changed) NoteProgress();
      // The fill passes its colour along; the copying operations pass nullptr, as their rectangle
      // has no single colour.
      internal::FrameWritten(DestinationX, DestinationY, Width, Height, &pixel);
      drawn::ScreenFilled(DestinationX, DestinationY, Width, Height);
      return EFI_SUCCESS;
    }
    case EfiBltVideoToBltBuffer:
      if (!Within(SourceX, Width, screenWidth) || !Within(SourceY, Height, screenHeight)) {
        return EFI_INVALID_PARAMETER;
      }
      for (UINTN row = 0; row < Height; ++row) {
        std::memcpy(bufferRow(DestinationX, DestinationY + row), videoRow(SourceX, SourceY + row), rowBytes);
      }
      // Reported only when the buffer's rows are as long as the screen's, 4096 bytes at a width of
      // 1024. Delta was already filled in above, so a full-width copy with Delta 0 qualifies as
      // well.
      if (Delta == UINTN(screenWidth) * 4) {
        drawn::CopiedFromScreen(BltBuffer, SourceX, SourceY, DestinationX, DestinationY, Width, Height);
      }
      return EFI_SUCCESS;
    case EfiBltBufferToVideo:
      if (!Within(DestinationX, Width, screenWidth) || !Within(DestinationY, Height, screenHeight)) {
        return EFI_INVALID_PARAMETER;
      }
      if (DestinationX == 0 && DestinationY == 0 && Width == screenWidth && Height == screenHeight) {
        // The whole screen is a new frame: copied without looking, and counted as a change.
        if (SourceX == 0 && Delta == rowBytes) {
          std::memcpy(videoRow(0, 0), bufferRow(0, SourceY), rowBytes * Height);
        } else {
          for (UINTN row = 0; row < Height; ++row)
            std::memcpy(videoRow(0, row), bufferRow(SourceX, SourceY + row), rowBytes);
        }
        changed = true;
      } else {
        for (UINTN row = 0; row < Height; ++row) {
          uint32_t* line = videoRow(DestinationX, DestinationY + row);
          const uint32_t* from = bufferRow(SourceX, SourceY + row);
          // Rows that already match are skipped, so redrawing the same picture leaves changed
          // false and does not count as progress.
          if (std::memcmp(line, from, rowBytes) == 0) continue;
          changed = true;
          std::memcpy(line, from, rowBytes);
        }
      }
      if (changed) NoteProgress();
      internal::FrameWritten(DestinationX, DestinationY, Width, Height, nullptr);
      drawn::CopiedToScreen(BltBuffer, SourceX, SourceY, DestinationX, DestinationY, Width, Height);
      return EFI_SUCCESS;
    case EfiBltVideoToVideo: {
      if (!Within(SourceX, Width, screenWidth) || !Within(SourceY, Height, screenHeight) ||
          !Within(DestinationX, Width, screenWidth) || !Within(DestinationY, Height, screenHeight)) {
        return EFI_INVALID_PARAMETER;
      }
      // Overlapping rectangles: copy the rows in the order that reads each row before it is written.
      const bool upward = DestinationY <= SourceY;
      // Moving rows 0-9 down to 2-11 starts with row 9, so row 2 is read before row 0 lands on it.
      // Within one row the two ranges may overlap sideways, which is why the copy is a memmove.
      for (UINTN i = 0; i < Height; ++i) {
        UINTN row = upward ? i : Height - 1 - i;
        uint32_t* to = videoRow(DestinationX, DestinationY + row);
        const uint32_t* from = videoRow(SourceX, SourceY + row);
        if (std::memcmp(to, from, rowBytes) == 0) continue;
        changed = true;
        std::memmove(to, from, rowBytes);
      }
      if (changed) NoteProgress();
      internal::FrameWritten(DestinationX, DestinationY, Width, Height, nullptr);
      drawn::MovedOnScreen(SourceX, SourceY, DestinationX, DestinationY, Width, Height);
      return EFI_SUCCESS;
    }
    default: return EFI_INVALID_PARAMETER;
  }
}

// In this format blue is the lowest byte of the little-endian word and red the third, so a pixel
// reads as 0xRRGGBB below a reserved top byte.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION ModeInfo(const Resolution& r) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.Version = 0;
  info.HorizontalResolution = r.width;
  info.VerticalResolution = r.height;
  info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  info.PixelsPerScanLine = r.width;
  return info;
}

}  // namespace

// ---- settings ------------------------------------------------------------------------------------
Settings& Config() {
  static Settings settings;
  return settings;
}

// Puts the resolution first because InstallGraphics starts in mode 0. With 800x600 and 1024x768
// listed, choosing 1024x768 swaps them instead of listing it twice. A console already installed
// keeps its modes until it is reset and installed again.
void SelectStartResolution(uint32_t width, uint32_t height) {
  std::vector<Resolution>& modes = Config().graphicsModes;
  auto found = std::find_if(modes.begin(), modes.end(),
                            [&](const Resolution& r) { return r.width == width && r.height == height; });
  if (found != modes.end()) modes.erase(found);
  modes.insert(modes.begin(), Resolution{width, height});
}

// ---- the module ----------------------------------------------------------------------------------
void Install(EFI_BOOT_SERVICES* bs, EFI_SYSTEM_TABLE* st) {
  GraphicsState& s = State();
  if (s.installed) return;
  s.installed = true;
  s.handle = nullptr;
  // The handle is null here, so the first protocol installed creates it and the following calls
  // add theirs to the same one. Graphics goes first because it sets up the screen size and frame.
  internal::InstallGraphics(bs, &s.handle);
  internal::InstallText(bs, &s.handle);
  internal::InstallControl(bs, &s.handle);
  internal::InstallEdid(bs, &s.handle);
  st->ConsoleOutHandle = s.handle;
  st->ConOut = TextOutput();
  st->StandardErrorHandle = s.handle;
  st->StdErr = TextOutput();
  // A running boot's table changed under its checksum; PlatformStart sums the table itself later.
  if (PlatformRunning()) {
    // The checksum is defined over the table with this field zero, so it is cleared before
    // summing.
    st->Hdr.CRC32 = 0;
    st->Hdr.CRC32 = misc::Crc32(st, sizeof(*st));
  }
}

// Clearing installed lets the next Install run. The graphics and EDID protocols are not
// uninstalled from the old handle, only their state is emptied; the settings in Config() stay.
void Reset() {
  State().installed = false;
  State().handle = nullptr;
  internal::ResetGraphics();
  internal::ResetEdid();
  internal::ResetText();
  internal::ResetControl();
  drawn::Forget();
}

EFI_HANDLE Handle() { return State().handle; }

// ---- graphics output -----------------------------------------------------------------------------
EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsOutput() { return &State().protocol; }
uint32_t ScreenWidth() { return State().info.HorizontalResolution; }
uint32_t ScreenHeight() { return State().info.VerticalResolution; }
// Valid until the next mode change or reset. An empty vector need not return null, so a caller
// should look at the width and height too.
uint32_t* FrameBuffer() { return State().frame.data(); }

// Outside the screen the answer is 0, the same as a black pixel.
uint32_t PixelAt(uint32_t x, uint32_t y) {
  const GraphicsState& s = State();
  if (x >= s.info.HorizontalResolution || y >= s.info.VerticalResolution) return 0;
  return s.frame[static_cast<size_t>(y) * s.info.HorizontalResolution + x];
}

namespace internal {

void InstallGraphics(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle) {
  GraphicsState& s = State();
  s.modes.clear();
  for (const Resolution& r : Config().graphicsModes) {
    // Mode numbers count only the entries kept: a list of 0x600 and 800x600 makes 800x600 mode 0.
    if (r.width > 0 && r.height > 0) s.modes.push_back(ModeInfo(r));
  }
  if (s.modes.empty()) s.modes.push_back(ModeInfo({1024, 768}));

  s.protocol.QueryMode = GopQueryMode;
  s.protocol.SetMode = GopSetMode;
  s.protocol.Blt = GopBlt;
  s.protocol.Mode = &s.mode;
  s.mode.MaxMode = static_cast<UINT32>(s.modes.size());
  s.mode.Info = &s.info;
  s.mode.SizeOfInfo = sizeof(s.info);
  // The frame and mode record must be ready before the protocol is installed below, where others
  // can find it.
  ApplyMode(0);

  DisplayDevicePath& path = s.devicePath;
  path.root.Header = {ACPI_DEVICE_PATH, ACPI_DP, {0, 0}};
  SetDevicePathNodeLength(&path.root.Header, sizeof(path.root));
  path.root.HID = 0x0A0341D0;  // PNP0A03, the PCI root bridge
  path.root.UID = 0;
  path.pci.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 0}};
  SetDevicePathNodeLength(&path.pci.Header, sizeof(path.pci));
  path.pci.Device = 2;
  path.pci.Function = 0;
  path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {0, 0}};
  SetDevicePathNodeLength(&path.end, sizeof(path.end));

  bs->InstallProtocolInterface(handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &s.devicePath);
  bs->InstallProtocolInterface(handle, &gEfiGraphicsOutputProtocolGuid, EFI_NATIVE_INTERFACE, &s.protocol);
}

void ResetGraphics() {
  GraphicsState& s = State();
  s.protocol = {};
  s.mode = {};
  s.info = {};
  s.modes.clear();
  s.frame.clear();
}

// Clips to the screen instead of refusing: x 1000 and width 100 on a 1024 wide screen paint 24
// pixels. It only writes pixels, and neither notes progress nor tells the drawn texts.
void FillRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pixel) {
  GraphicsState& s = State();
  const uint32_t w = s.info.HorizontalResolution;
  const uint32_t h = s.info.VerticalResolution;
  // Must come before the clipping, as w - x and h - y would wrap around for a start beyond the
  // edge.
  if (x >= w || y >= h) return;
  width = std::min(width, w - x);
  height = std::min(height, h - y);
  for (uint32_t row = 0; row < height; ++row) {
    std::fill_n(s.frame.data() + static_cast<size_t>(y + row) * w + x, width, pixel);
  }
}

}  // namespace internal
}  // namespace hosted::console
