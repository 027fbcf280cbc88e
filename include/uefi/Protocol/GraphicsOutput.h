// Graphics Output protocol: the frame buffer, its modes and the block transfer.
#pragma once

#include "uefi/UefiSpec.h"

// Gives callers a screen to draw on. They pass mode numbers from 0 to MaxMode - 1 to QueryMode,
// switch with SetMode, and read the shared Mode record for the geometry and frame buffer now in
// force. Pixels then go straight to memory at FrameBufferBase or through Blt, which is the only
// route when the format is PixelBltOnly. A mode switch can change every one of those values, so
// nothing read from Mode before SetMode may be reused after it.
struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  PixelBitMask = 2,
  PixelBltOnly = 3,
  PixelFormatMax = 4,
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  // Meaningful only when PixelFormat is PixelBitMask; the two 8-bit formats already fix where each
  // colour lies.
  EFI_PIXEL_BITMASK PixelInformation;
  // Row stride in pixels, which can exceed HorizontalResolution. With 4-byte pixels and a stride
  // of 2048, pixel (10, 3) starts at byte (3 * 2048 + 10) * 4 = 24616.
  UINT32 PixelsPerScanLine;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 40);

// One pixel of a blt buffer; the byte order of the frame buffer (blue first).
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 4);

enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : UINT32 {
  // A fill reads just the first pixel of BltBuffer and repeats it over the rectangle.
  EfiBltVideoFill = 0,
  EfiBltVideoToBltBuffer = 1,
  EfiBltBufferToVideo = 2,
  EfiBltVideoToVideo = 3,
  EfiGraphicsOutputBltOperationMax = 4,
};

// Info comes back as a buffer allocated for this call, which the caller frees; the current mode
// does not change.
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                                    IN UINT32 ModeNumber, OUT UINTN* SizeOfInfo,
                                                                    OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                                  IN UINT32 ModeNumber);
// Delta is the byte length of one row of BltBuffer; 0 means Width pixels.
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT)(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                             IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer OPTIONAL,
                                                             IN EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation,
                                                             IN UINTN SourceX, IN UINTN SourceY, IN UINTN DestinationX,
                                                             IN UINTN DestinationY, IN UINTN Width, IN UINTN Height,
                                                             IN UINTN Delta OPTIONAL);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};
