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

struct BOARD_POINTER_PROTOCOL;
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_RESET)(BOARD_POINTER_PROTOCOL* This);
// Takes what the hardware reported since the last poll into the device and fills *State with the
// position and the flag of the button code (a wheel step is not used up by a poll). EFI_NOT_READY
// when nothing changed since the last poll (State is filled anyway).
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_POLL)(BOARD_POINTER_PROTOCOL* This, PointerStateRecord* State);
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_SET_MODE)(BOARD_POINTER_PROTOCOL* This, UINT32 Mode);
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_GET_MODE)(BOARD_POINTER_PROTOCOL* This, UINT32* Mode);
// The device's own pointer image on the screen (the setup draws its own and hides this one).
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_SHOW)(BOARD_POINTER_PROTOCOL* This, BOOLEAN Visible);
// Counts every move, press, release and wheel step since the boot began.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_GET_ACTIVITY)(BOARD_POINTER_PROTOCOL* This, UINT64* Count);
// The position in screen pixels; Z is the wheel's total (up steps less down steps). Any out
// pointer may be null.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_GET_POSITION)(BOARD_POINTER_PROTOCOL* This, INT32* X, INT32* Y, INT32* Z);
// Moves the pointer (kept inside the screen).
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_SET_POSITION)(BOARD_POINTER_PROTOCOL* This, INT32 X, INT32 Y);
// Once per pass of the setup's main loop: takes what the hardware reported into the device.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_SERVICE)(BOARD_POINTER_PROTOCOL* This);
// The button code; a wheel step's code is given to this one read.
typedef EFI_STATUS(EFIAPI* BOARD_POINTER_GET_BUTTON)(BOARD_POINTER_PROTOCOL* This, UINT32* Code);

struct BOARD_POINTER_PROTOCOL {
  BOARD_POINTER_RESET Reset;               // 0
  BOARD_POINTER_POLL Poll;                 // 1
  BOARD_POINTER_SET_MODE SetMode;          // 2
  BOARD_POINTER_GET_MODE GetMode;          // 3
  BOARD_POINTER_SHOW Show;                 // 4
  BOARD_POINTER_GET_ACTIVITY GetActivity;  // 5
  BOARD_POINTER_GET_POSITION GetPosition;  // 6
  BOARD_POINTER_SET_POSITION SetPosition;  // 7
  BOARD_POINTER_SERVICE Service;           // 8
  BOARD_POINTER_GET_BUTTON GetButton;      // 9
};
static_assert(offsetof(BOARD_POINTER_PROTOCOL, Poll) == 1 * sizeof(VOID*));
static_assert(offsetof(BOARD_POINTER_PROTOCOL, GetPosition) == 6 * sizeof(VOID*));
static_assert(offsetof(BOARD_POINTER_PROTOCOL, GetButton) == 9 * sizeof(VOID*));
