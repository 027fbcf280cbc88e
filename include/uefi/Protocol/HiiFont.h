// HII Font protocol: glyphs and strings rendered into blt images.
#pragma once

#include "uefi/HiiPackages.h"
#include "uefi/Protocol/GraphicsOutput.h"

struct EFI_HII_FONT_PROTOCOL;

typedef VOID* EFI_FONT_HANDLE;

typedef UINT32 EFI_HII_OUT_FLAGS;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP = 0x00000001;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_WRAP = 0x00000002;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_Y = 0x00000004;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_X = 0x00000008;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_TRANSPARENT = 0x00000010;
constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_IF_NO_GLYPH = 0x00000020;
constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_LINE_BREAK = 0x00000040;
constexpr EFI_HII_OUT_FLAGS EFI_HII_DIRECT_TO_SCREEN = 0x00000080;

typedef UINT32 EFI_HII_FONT_STYLE;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_NORMAL = 0x00000000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_BOLD = 0x00000001;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_ITALIC = 0x00000002;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_EMBOSS = 0x00010000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_OUTLINE = 0x00020000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_SHADOW = 0x00040000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_UNDERLINE = 0x00080000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_DBL_UNDER = 0x00100000;

typedef UINT32 EFI_FONT_INFO_MASK;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FONT = 0x00000001;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_SIZE = 0x00000002;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_STYLE = 0x00000004;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FORE_COLOR = 0x00000010;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_BACK_COLOR = 0x00000020;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_RESIZE = 0x00001000;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_RESTYLE = 0x00002000;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_FONT = 0x00010000;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_SIZE = 0x00020000;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_STYLE = 0x00040000;

// FontName is NUL-terminated and runs past the end of the record.
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;  // cell height in pixels
  CHAR16 FontName[1];
};
static_assert(offsetof(EFI_FONT_INFO, FontName) == 6);

struct EFI_FONT_DISPLAY_INFO {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK FontInfoMask;
  EFI_FONT_INFO FontInfo;
};
static_assert(offsetof(EFI_FONT_DISPLAY_INFO, FontInfo) == 12);

struct EFI_IMAGE_OUTPUT {
  UINT16 Width;
  UINT16 Height;
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* Screen;
  } Image;
};
static_assert(offsetof(EFI_IMAGE_OUTPUT, Image) == 8);

// One line of rendered text: first and last character index (inclusive), its height, the width of
// what was drawn, and the baseline's distance from the top of the line.
struct EFI_HII_ROW_INFO {
  UINTN StartIndex;
  UINTN EndIndex;
  UINTN LineHeight;
  UINTN LineWidth;
  UINTN BaselineOffset;
};

// A null *Blt makes the call allocate an image that fits the text (the caller frees the bitmap and
// the image); otherwise the text is drawn into *Blt at (BltX, BltY). RowInfoArray is pool memory
// for the caller to free; ColumnInfoArray receives the x of each character.
typedef EFI_STATUS(EFIAPI* EFI_HII_STRING_TO_IMAGE)(IN const EFI_HII_FONT_PROTOCOL* This, IN EFI_HII_OUT_FLAGS Flags,
                                                    IN const CHAR16* String,
                                                    IN const EFI_FONT_DISPLAY_INFO* StringInfo OPTIONAL,
                                                    IN OUT EFI_IMAGE_OUTPUT** Blt, IN UINTN BltX, IN UINTN BltY,
                                                    OUT EFI_HII_ROW_INFO** RowInfoArray OPTIONAL,
                                                    OUT UINTN* RowInfoArraySize OPTIONAL,
                                                    OUT UINTN* ColumnInfoArray OPTIONAL);
typedef EFI_STATUS(EFIAPI* EFI_HII_STRING_ID_TO_IMAGE)(
    IN const EFI_HII_FONT_PROTOCOL* This, IN EFI_HII_OUT_FLAGS Flags, IN EFI_HII_HANDLE PackageList,
    IN EFI_STRING_ID StringId, IN const CHAR8* Language, IN const EFI_FONT_DISPLAY_INFO* StringInfo OPTIONAL,
    IN OUT EFI_IMAGE_OUTPUT** Blt, IN UINTN BltX, IN UINTN BltY, OUT EFI_HII_ROW_INFO** RowInfoArray OPTIONAL,
    OUT UINTN* RowInfoArraySize OPTIONAL, OUT UINTN* ColumnInfoArray OPTIONAL);
// *Blt and its bitmap are pool memory for the caller to free. EFI_WARN_UNKNOWN_GLYPH: the font has
// no glyph for Char, and the image holds a substitute.
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_GLYPH)(IN const EFI_HII_FONT_PROTOCOL* This, IN CHAR16 Char,
                                              IN const EFI_FONT_DISPLAY_INFO* StringInfo OPTIONAL,
                                              OUT EFI_IMAGE_OUTPUT** Blt, OUT UINTN* Baseline OPTIONAL);
// *FontHandle null starts with the first font; *StringInfoOut is pool memory.
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_FONT_INFO)(IN const EFI_HII_FONT_PROTOCOL* This,
                                                  IN OUT EFI_FONT_HANDLE* FontHandle,
                                                  IN const EFI_FONT_DISPLAY_INFO* StringInfoIn OPTIONAL,
                                                  OUT EFI_FONT_DISPLAY_INFO** StringInfoOut,
                                                  IN const CHAR16* String OPTIONAL);

struct EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE StringIdToImage;
  EFI_HII_GET_GLYPH GetGlyph;
  EFI_HII_GET_FONT_INFO GetFontInfo;
};
