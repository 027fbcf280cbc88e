// The board's drawing component: another firmware component that draws a window of its own (an
// on-screen input panel) and that the graphical setup shows inside a movable screen widget. Known
// only from its call sites, which name its members by position in three places that number them
// differently; this one table serves them all:
//
//   slot offset member              used by
//    0   0x00   Initialise          the graphics-output bridge (by offset)
//    3   0x18   Show                the bridge
//    4   0x20   Hide                the bridge, the session's end
//    7   0x38   SetInputMode        the bridge, the edit fields
//    8   0x40   GetSize             the screen widget ("ninth entry"), the bridge (0x40), the pointer
//                                   routing ("ninth operation")
//    9   0x48   SetPosition         the screen widget ("tenth entry")
//   10   0x50   GetPosition         the screen widget ("eleventh entry"), the bridge (0x50); the pointer
//                                   routing calls the position its "first operation", but slot 0 is
//                                   Initialise in the bridge's table, so the position is read here
//   11   0x58   SetPointer          the bridge (0x58), the pointer routing ("twelfth operation")
//   12   0x60   Running             a data byte, not a member: 1 while the component is shown
//   13   0x68   Release             the bridge
//   14   0x70   SetGraphicsOutput   the bridge
//   16   0x80   ReadPixels          the screen widget ("seventeenth entry"), the bridge (0x80)
//
// The other slots are reserved (EFI_UNSUPPORTED). Positions are screen pixels; the position
// members take y before x.
#pragma once

#include "uefi/UefiBase.h"

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

inline constexpr EFI_GUID gForeignScreenProtocolGuid = {
    0x96FD60F3, 0x0BC8, 0x4A11, {0x84, 0xF1, 0x2E, 0xB1, 0xCB, 0x5B, 0xA5, 0xA3}};
// The image cache's key of the component's picture: the protocol's GUID as text.
inline constexpr CHAR16 kForeignScreenPictureKey[] = u"96FD60F3-0BC8-4A11-84F1-2EB1CB5BA5A3";

struct FOREIGN_SCREEN_PROTOCOL;
typedef EFI_STATUS(EFIAPI* FOREIGN_SCREEN_CALL)(FOREIGN_SCREEN_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* FOREIGN_SCREEN_SET_INPUT_MODE)(FOREIGN_SCREEN_PROTOCOL* This, UINT32 Mode);
// The picture's size in pixels.
typedef EFI_STATUS(EFIAPI* FOREIGN_SCREEN_GET_SIZE)(FOREIGN_SCREEN_PROTOCOL* This, UINT32* Width, UINT32* Height);
// Where the picture's top-left corner lies on the screen; Reserved is 0.
typedef EFI_STATUS(EFIAPI* FOREIGN_SCREEN_SET_POSITION)(FOREIGN_SCREEN_PROTOCOL* This, UINT32 Reserved, INT32 Y,
                                                        INT32 X);
typedef EFI_STATUS(EFIAPI* FOREIGN_SCREEN_GET_POSITION)(FOREIGN_SCREEN_PROTOCOL* This, UINT32 Reserved, INT32* Y,
                                                        INT32* X);
// The pointer interface the component reads (null: it has no pointer).
typedef EFI_STATUS(EFIAPI* FOREIGN_SCREEN_SET_POINTER)(FOREIGN_SCREEN_PROTOCOL* This, VOID* Pointer);
// The graphics output the component draws through (null withdraws it).
typedef EFI_STATUS(EFIAPI* FOREIGN_SCREEN_SET_GRAPHICS_OUTPUT)(FOREIGN_SCREEN_PROTOCOL* This,
                                                               EFI_GRAPHICS_OUTPUT_PROTOCOL* Output, UINT8 Flag);
// Fills the width × height pixels at *Buffer with the current picture, or puts a buffer of its own
// (which stays the component's) in *Buffer.
typedef EFI_STATUS(EFIAPI* FOREIGN_SCREEN_READ_PIXELS)(FOREIGN_SCREEN_PROTOCOL* This, UINT32** Buffer);

struct FOREIGN_SCREEN_PROTOCOL {
  FOREIGN_SCREEN_CALL Initialise;
  FOREIGN_SCREEN_CALL Reserved1[2];
  FOREIGN_SCREEN_CALL Show;
  FOREIGN_SCREEN_CALL Hide;
  FOREIGN_SCREEN_CALL Reserved5[2];
  FOREIGN_SCREEN_SET_INPUT_MODE SetInputMode;
  FOREIGN_SCREEN_GET_SIZE GetSize;
  FOREIGN_SCREEN_SET_POSITION SetPosition;
  FOREIGN_SCREEN_GET_POSITION GetPosition;
  FOREIGN_SCREEN_SET_POINTER SetPointer;
  UINT8 Running;
  UINT8 Reserved12[7];
  FOREIGN_SCREEN_CALL Release;
  FOREIGN_SCREEN_SET_GRAPHICS_OUTPUT SetGraphicsOutput;
  FOREIGN_SCREEN_CALL Reserved15;
  FOREIGN_SCREEN_READ_PIXELS ReadPixels;
};
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, Show) == 0x18);
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, Hide) == 0x20);
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, SetInputMode) == 0x38);
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, GetSize) == 0x40);
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, SetPosition) == 0x48);
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, GetPosition) == 0x50);
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, SetPointer) == 0x58);
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, Running) == 0x60);
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, Release) == 0x68);
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, SetGraphicsOutput) == 0x70);
static_assert(offsetof(FOREIGN_SCREEN_PROTOCOL, ReadPixels) == 0x80);
