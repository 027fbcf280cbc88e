// The system's own baseline JPEG decoder, in two front ends over one decoding core:
//
// - DecodeJpegToBlt, for the POST logo and the images the boot screen draws: walks the file
//   segment by segment, honours a restart interval, and gives graphics-output pixels.
// - DecodeJpegToRgb, the core of the graphics kit's JPEG image decoder (CJpegImageDecoder,
//   JpegImageDecoder.h): finds the markers by a byte scan, needs a JFIF header, refuses a restart
//   interval, and gives red, green, blue bytes.
//
// What both decode: 8-bit baseline Huffman (SOF0), three components in one interleaved scan,
// luma sampled 1x1 (4:4:4) or 2x2 (4:2:0) and both chroma components 1x1; component 1 takes the
// DC/AC tables 0 and quantisation table 0, components 2 and 3 the tables 1. Anything else
// (progressive, arithmetic or lossless coding, 4:2:2, grey scale, 12-bit samples) is refused with
// EFI_UNSUPPORTED, as is a file whose headers do not fit its bytes.
//
// The bytes come from firmware volumes and from any removable volume: every segment length,
// table, count and component is checked against the file, reads stop at the given size (the
// entropy-coded data reads as zero bits past it), and corrupt entropy data gives wrong pixels but
// never a read or write outside the file, the tables, a block's 64 coefficients or the picture;
// its dequantised coefficients are held to +-4096 (past what 8-bit samples give), which keeps the
// inverse transform inside 32 bits.
// A scan too short to hold two bits per block (the least any block takes) is refused, so the
// picture a file can ask for is bounded by its size; a frame past the kit's bound (ImageSize.h:
// 16384 pixels a side, 2^24 in all) is refused on its header, before any buffer is allocated.
#pragma once

#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/UefiBase.h"

// Decodes Jpeg (JpegSize bytes) with the buffer protocol of ConvertBmpToBlt (BmpDecoder.h). The
// buffer must hold the picture padded to a multiple of 16 pixels both ways (where a side is not one
// already). A width that is a multiple of 16 gives rows of the padded height; any other width
// gives compact rows, *PixelWidth x *PixelHeight pixels, and *BltSize becomes that compact size
// (the rest of a buffer the decoder allocated is zero, of a caller's untouched). Top row first,
// *RowLength = *PixelWidth pixels per row; each pixel's reserved byte is 0. The decoder's working
// memory (a row of MCUs) comes from the kit's scratch memory (gfx::Allocate), the picture from
// its pool.
EFI_STATUS DecodeJpegToBlt(const VOID* Jpeg, UINTN JpegSize, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Blt, UINTN* BltSize,
                           UINTN* PixelHeight, UINTN* PixelWidth, UINTN* RowLength);

// Decodes Jpeg into a new buffer *Rgb of the kit's pool (the caller frees it) of *RowLength x
// *PaddedHeight pixels of three bytes (red, green, blue), both padded to a multiple of 16 as above;
// the picture is the top-left *PixelWidth x *PixelHeight of it, and padding that no MCU covers is
// zero. EFI_UNSUPPORTED
// for a refused file (also one without a JFIF header or with a restart interval),
// EFI_OUT_OF_RESOURCES.
EFI_STATUS DecodeJpegToRgb(const VOID* Jpeg, UINTN JpegSize, UINT8** Rgb, UINTN* PixelHeight, UINTN* PixelWidth,
                           UINTN* RowLength, UINTN* PaddedHeight);
