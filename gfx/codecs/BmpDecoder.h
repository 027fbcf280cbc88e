// The system's own BMP decoder: a BMP file (file header and 40-byte information header,
// uncompressed, 1, 4, 8, 24 or 32 bits per pixel, rows bottom-up) into graphics-output pixels.
//
// The bytes come from firmware volumes and from any removable volume: every size, offset and
// palette index is checked against the file before a pixel is written, and nothing is read past
// the given file size.
//
// A picture past the kit's bound (ImageSize.h: 16384 pixels a side, 2^24 in all) is refused on its
// header, before the buffer is allocated.
//
// Buffer protocol (the JPEG decoder shares it): with *Blt null a buffer of the needed size is
// allocated from the kit's pool (gfx/Pool.h) and handed to the caller, who frees it
// through the same pool; with a caller's buffer smaller than the needed size, *BltSize receives
// the needed size and EFI_BUFFER_TOO_SMALL comes back. A refused file gives EFI_UNSUPPORTED and
// leaves the caller's buffer as it was.
#pragma once

#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/UefiBase.h"

// Decodes Bmp (BmpSize bytes) into *Blt: *PixelWidth x *PixelHeight pixels, top row first, each
// {blue, green, red} from the palette or the data; a pixel's reserved byte is 0 in a buffer the
// decoder allocates and keeps what a caller's buffer held. EFI_INVALID_PARAMETER for a null argument, EFI_OUT_OF_RESOURCES when the buffer cannot be
// allocated (also while the kit has no pool).
EFI_STATUS ConvertBmpToBlt(const VOID* Bmp, UINTN BmpSize, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Blt, UINTN* BltSize,
                           UINTN* PixelHeight, UINTN* PixelWidth);
