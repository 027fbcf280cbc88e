// The image cache: every image decoded once into a graphics-kit bitmap that all controls showing
// it share. Images come from file-port names, from firmware-volume files (a whole RAW section, or
// one image of a resource file through the board's image-resource protocol) and from callers'
// pixels stored under a name. The seams of gui/runtime/RuntimeSeams.h are its entry points.
//
// Bitmaps are reference counted: a control retains the bitmap it shows and releases it when it
// shows another or dies, so a bitmap replaced under its key stays alive until its last holder lets
// go. Resource images are keyed by file GUID and index together.
#pragma once

#include "gui/runtime/RuntimeSeams.h"
#include "uefi/UefiBase.h"

// The name of the image every failed lookup gives (null when it cannot be had itself).
inline constexpr char kPlaceholderImageName[] = "file://invalid.png";

// The kit's decoder factory: the first bytes choose JPEG (FF D8 FF), PNG (its signature) or BMP.
// A new bitmap of premultiplied ARGB pixels, or null.
gfx::Bitmap* DecodeImageBytes(const UINT8* Bytes, UINTN Size);
// PNG files through the kit's decoder (gfx/codecs/PngDecoder.h): a new bitmap, or null when it refuses them.
gfx::Bitmap* DecodePngImage(const UINT8* Bytes, UINTN Size);

// How many times the cache decoded (tests tell a hit from a miss with it).
UINTN ImageCacheDecodeCount();

// Frees every entry and bitmap; the driver's teardown calls it.
VOID ResetImageCacheState();
