// The board's pointer device: the mouse or touch pad of the mainboard as the graphical setup reads
// it. It keeps one position in screen pixels and one button code: the button held (6 left, 1 right,
// 4 third, 0 none), or a wheel step (7 up, 10 down), which the code shows to one read and then
// gives way to the held button again.
#pragma once

#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gBoardPointerProtocolGuid = {
    0xC7A7030C, 0xC3D8, 0x45EE, {0xBE, 0xD9, 0x5D, 0x9E, 0x76, 0x76, 0x29, 0x53}};

// Button codes of the device.
constexpr UINT32 kPointerCodeNone = 0;
constexpr UINT32 kPointerCodeRight = 1;
constexpr UINT32 kPointerCodeThird = 4;
constexpr UINT32 kPointerCodeLeft = 6;
constexpr UINT32 kPointerCodeWheelUp = 7;
constexpr UINT32 kPointerCodeWheelDown = 10;

// What a poll of the pointer gives: the position and five flags (non-zero = active in this poll).
struct PointerStateRecord {
  INT32 X;
  INT32 Y;
  UINT8 Left;
  UINT8 Right;
  UINT8 Third;
  UINT8 WheelUp;
  UINT8 WheelDown;
};
static_assert(offsetof(PointerStateRecord, Left) == 8);
static_assert(offsetof(PointerStateRecord, WheelDown) == 12);

// Modes of the device: how it reports.
constexpr UINT32 kPointerModeOff = 0;       // reports nothing new: position and buttons stay
constexpr UINT32 kPointerModeAbsolute = 1;  // screen pixels (the default)
constexpr UINT32 kPointerModeArea = 3;      // screen pixels inside the area set (the setup's mode)

// Who draws the pointer's image (member 16): the device, or its caller (the device's own image is
// hidden then).
constexpr UINT32 kPointerDrawnByDevice = 0;
constexpr UINT32 kPointerDrawnByCaller = 2;

struct BOARD_POINTER_PROTOCOL;
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_RESET)(BOARD_POINTER_PROTOCOL* This);
// Takes what the hardware reported since the last poll into the device and fills *State with the
// position and the flag of the button code (a wheel step is not used up by a poll). EFI_NOT_READY
// when nothing changed since the last poll (State is filled anyway).
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_POLL)(BOARD_POINTER_PROTOCOL* This, PointerStateRecord* State);
// The area (screen pixels, right and bottom exclusive) the position is kept inside in the area mode.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_SET_AREA)(BOARD_POINTER_PROTOCOL* This, INT32 Left, INT32 Top, INT32 Right,
                                                   INT32 Bottom);
// Resume and pause, start again and stop: while paused or stopped the device takes nothing the
// hardware reports (it waits); a mode other than off starts it again too.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_CONTROL)(BOARD_POINTER_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_SET_MODE)(BOARD_POINTER_PROTOCOL* This, UINT32 Mode);
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_GET_MODE)(BOARD_POINTER_PROTOCOL* This, UINT32* Mode);
// The device's own pointer image on the screen (the setup draws its own and hides this one).
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_SHOW)(BOARD_POINTER_PROTOCOL* This, BOOLEAN Visible);
// Who draws the pointer: kPointerDrawnByDevice or kPointerDrawnByCaller.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_SET_DRAWER)(BOARD_POINTER_PROTOCOL* This, UINT32 Drawer);
// Counts every move, press, release and wheel step since the boot began.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_GET_ACTIVITY)(BOARD_POINTER_PROTOCOL* This, UINT64* Count);
// True while the user works the pointer: a button is held, or something changed since the last
// time this was asked.
typedef BOOLEAN(EFIAPI* BOARD_POINTER_IS_ACTIVE)(BOARD_POINTER_PROTOCOL* This);
// The position in screen pixels; Z is the wheel's total (up steps less down steps). Any out
// pointer may be null.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_GET_POSITION)(BOARD_POINTER_PROTOCOL* This, INT32* X, INT32* Y, INT32* Z);
// Moves the pointer (kept inside the screen).
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_SET_POSITION)(BOARD_POINTER_PROTOCOL* This, INT32 X, INT32 Y);
// Once per pass of the setup's main loop: takes what the hardware reported into the device.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_SERVICE)(BOARD_POINTER_PROTOCOL* This);
// The button code; a wheel step's code is given to this one read.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_GET_BUTTON)(BOARD_POINTER_PROTOCOL* This, UINT32* Code);

// The members the graphical setup calls have their fixed places (1, 2, 3, 4, 6, 8, 9, 12, 16, 19);
// the others are the device's own.
struct BOARD_POINTER_PROTOCOL {
  BOARD_POINTER_RESET Reset;               // 0
  BOARD_POINTER_POLL Poll;                 // 1
  BOARD_POINTER_SET_AREA SetArea;          // 2
  BOARD_POINTER_CONTROL Resume;            // 3
  BOARD_POINTER_CONTROL Pause;             // 4
  BOARD_POINTER_GET_ACTIVITY GetActivity;  // 5
  BOARD_POINTER_GET_POSITION GetPosition;  // 6
  BOARD_POINTER_SET_POSITION SetPosition;  // 7
  BOARD_POINTER_SET_MODE SetMode;          // 8
  BOARD_POINTER_GET_BUTTON GetButton;      // 9
  BOARD_POINTER_GET_MODE GetMode;          // 10
  BOARD_POINTER_SERVICE Service;           // 11
  BOARD_POINTER_CONTROL Stop;              // 12
  BOARD_POINTER_SHOW Show;                 // 13
  VOID* Reserved14;
  VOID* Reserved15;
  BOARD_POINTER_SET_DRAWER SetDrawer;  // 16
  VOID* Reserved17;
  VOID* Reserved18;
  BOARD_POINTER_IS_ACTIVE IsActive;  // 19
};
static_assert(offsetof(BOARD_POINTER_PROTOCOL, Poll) == 0x08);
static_assert(offsetof(BOARD_POINTER_PROTOCOL, SetArea) == 0x10);
static_assert(offsetof(BOARD_POINTER_PROTOCOL, Resume) == 0x18);
static_assert(offsetof(BOARD_POINTER_PROTOCOL, Pause) == 0x20);
static_assert(offsetof(BOARD_POINTER_PROTOCOL, GetPosition) == 0x30);
static_assert(offsetof(BOARD_POINTER_PROTOCOL, SetMode) == 0x40);
static_assert(offsetof(BOARD_POINTER_PROTOCOL, GetButton) == 0x48);
static_assert(offsetof(BOARD_POINTER_PROTOCOL, Stop) == 0x60);
static_assert(offsetof(BOARD_POINTER_PROTOCOL, SetDrawer) == 0x80);
static_assert(offsetof(BOARD_POINTER_PROTOCOL, IsActive) == 0x98);
static_assert(sizeof(BOARD_POINTER_PROTOCOL) == 20 * sizeof(VOID*));
