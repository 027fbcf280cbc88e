#include "gui/media/BuiltInFont.h"

// The bytes are the DejaVu Sans face of Debian's fonts-dejavu-core, taken into the image's
// read-only data as it is assembled, so no generated source stands between the font and the
// build.
#if defined(__ELF__)
#define FWSETUP_RODATA_SECTION ".section .rodata.fwsetup_font,\"a\"\n"
#define FWSETUP_SECTION_END ".previous\n"
#else
#define FWSETUP_RODATA_SECTION ".section .rdata$fwsetup_font,\"dr\"\n"
#define FWSETUP_SECTION_END ".text\n"
#endif

asm(FWSETUP_RODATA_SECTION
    ".balign 16\n"
    ".globl fwsetup_builtin_font_start\n"
    ".globl fwsetup_builtin_font_end\n"
    "fwsetup_builtin_font_start:\n"
    ".incbin \"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\"\n"
    "fwsetup_builtin_font_end:\n"
    ".balign 16\n" FWSETUP_SECTION_END);

extern "C" const UINT8 fwsetup_builtin_font_start[];
extern "C" const UINT8 fwsetup_builtin_font_end[];

const UINT8* BuiltInFontData() { return fwsetup_builtin_font_start; }

UINT32 BuiltInFontSize() { return static_cast<UINT32>(fwsetup_builtin_font_end - fwsetup_builtin_font_start); }
