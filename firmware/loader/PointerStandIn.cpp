/*
 * Presents the system's absolute pointer as the board's pointer protocol, working on one static
 * Device. There is no timer or event: Take fetches the tablet's state when a caller polls, asks
 * for position, button or activity, or calls Service. Take scales the position into the area given
 * by SetArea and raises Activity when something changed. Poll and IsActive each compare that
 * counter with a mark of their own, so neither uses up the other's news. Without a tablet the
 * protocol is still installed, and the position moves only through SetArea and SetPosition.
 */
#include "firmware/loader/PointerStandIn.h"

#include "BoardPointer.h"
#include "firmware/support/Report.h"
#include "uefi/Protocol/AbsolutePointer.h"

namespace pointerstandin {
namespace {

struct Device {
  BOARD_POINTER_PROTOCOL Protocol;
  EFI_BOOT_SERVICES* Services;
  EFI_ABSOLUTE_POINTER_PROTOCOL* Source;  // null: a pointer that never moves
  UINT32 Mode;
  BOOLEAN Running;
  BOOLEAN Visible;
  // All zero until SetArea is called, and Scale then puts every reading at 0. Right and Bottom lie
  // just outside the positions Scale yields.
  INT32 Left, Top, Right, Bottom;
  INT32 X, Y;
  UINT32 Held;
  // Grows by one per look that found a change, however far the pointer moved.
  UINT64 Activity;
  UINT64 Polled;  // activity at the last poll
  UINT64 Asked;   // at the last IsActive
};

Device gDevice = {};

// Accepts only the installed protocol's address; the callers turn null into their error result.
Device* Of(BOARD_POINTER_PROTOCOL* This) { return This == &gDevice.Protocol ? &gDevice : nullptr; }

// Maps Min to Low and Max to High - 1, rounding down. For example, 16384 in 0..32767 over an area
// 0..800 gives 16384 * 799 / 32767, which is 399.
INT32 Scale(UINT64 Value, UINT64 Min, UINT64 Max, INT32 Low, INT32 High) {
  // An empty source range would divide by zero, and an empty area would make the width negative
  // before its unsigned cast.
  if (Max <= Min || High <= Low) return Low;
  // Clamping must come first, as Value - Min is unsigned and would wrap below Min.
  if (Value < Min) Value = Min;
  if (Value > Max) Value = Max;
  return Low + static_cast<INT32>((Value - Min) * static_cast<UINT64>(High - Low - 1) / (Max - Min));
}

// Takes what the tablet reported since the last look (nothing while paused, stopped or off).
VOID Take(Device* d) {
  if (d->Source == nullptr || !d->Running || d->Mode == kPointerModeOff) return;
  EFI_ABSOLUTE_POINTER_STATE state = {};
  // GetState also fails with EFI_NOT_READY when nothing is new; the last position and button then
  // stand.
  if (EFI_ERROR(d->Source->GetState(d->Source, &state))) return;
  const EFI_ABSOLUTE_POINTER_MODE* mode = d->Source->Mode;
  if (mode == nullptr) return;
  const INT32 x = Scale(state.CurrentX, mode->AbsoluteMinX, mode->AbsoluteMaxX, d->Left, d->Right);
  const INT32 y = Scale(state.CurrentY, mode->AbsoluteMinY, mode->AbsoluteMaxY, d->Top, d->Bottom);
  // One button at a time is reported: touch wins when both bits are set.
  const UINT32 held = (state.ActiveButtons & EFI_ABSP_TOUCH_ACTIVE) ? kPointerCodeLeft
                      : (state.ActiveButtons & EFI_ABS_ALT_ACTIVE)  ? kPointerCodeRight
                                                                    : kPointerCodeNone;
  // Compared before the new values are stored, and after scaling, so tablet motion that stays
  // within one pixel is no activity. A move and a press seen in one look add one.
  if (x != d->X || y != d->Y || held != d->Held) ++d->Activity;
  d->X = x, d->Y = y, d->Held = held;
}

VOID Fill(const Device* d, PointerStateRecord* State) {
  *State = {};
  State->X = d->X;
  State->Y = d->Y;
  State->Left = d->Held == kPointerCodeLeft;
  State->Right = d->Held == kPointerCodeRight;
}

EFI_STATUS EFIAPI Reset(BOARD_POINTER_PROTOCOL* This) {
  Device* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  // Forgets only the held button; position, area, mode and the activity count stay.
  d->Held = kPointerCodeNone;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Poll(BOARD_POINTER_PROTOCOL* This, PointerStateRecord* State) {
  Device* d = Of(This);
  if (d == nullptr || State == nullptr) return EFI_INVALID_PARAMETER;
  Take(d);
  Fill(d, State);
  // State is filled even when the answer is EFI_NOT_READY. If GetActivity has already taken a move
  // and raised the count from 5 to 6, Polled is still 5, so the next Poll reports it once.
  const BOOLEAN changed = d->Activity != d->Polled;
  d->Polled = d->Activity;
  return changed ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_STATUS EFIAPI SetArea(BOARD_POINTER_PROTOCOL* This, INT32 Left, INT32 Top, INT32 Right, INT32 Bottom) {
  Device* d = Of(This);
  // Equal edges are accepted; Scale then answers with the low edge.
  if (d == nullptr || Right < Left || Bottom < Top) return EFI_INVALID_PARAMETER;
  d->Left = Left, d->Top = Top, d->Right = Right, d->Bottom = Bottom;
  // A pointer without a tablet stands at the area's centre.
  if (d->Source == nullptr) d->X = (Left + Right) / 2, d->Y = (Top + Bottom) / 2;
  report::SerialLine(u"loader: pointer area %u %u %u %u", static_cast<UINT64>(Left), static_cast<UINT64>(Top),
                     static_cast<UINT64>(Right), static_cast<UINT64>(Bottom));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Resume(BOARD_POINTER_PROTOCOL* This) {
  Device* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  // Does not change the mode, so Take still reads nothing while that is off.
  d->Running = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Pause(BOARD_POINTER_PROTOCOL* This) {
  Device* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  // The last position and button stay readable while paused.
  d->Running = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(BOARD_POINTER_PROTOCOL* This) {
  Device* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  // Same state as Pause, so Resume or a mode other than off starts it again.
  d->Running = FALSE;
  report::SerialLine(u"loader: pointer stop");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetActivity(BOARD_POINTER_PROTOCOL* This, UINT64* Count) {
  Device* d = Of(This);
  if (d == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  Take(d);
  *Count = d->Activity;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPosition(BOARD_POINTER_PROTOCOL* This, INT32* X, INT32* Y, INT32* Z) {
  Device* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  Take(d);
  // Each output is optional, and Z is reported as 0.
  if (X != nullptr) *X = d->X;
  if (Y != nullptr) *Y = d->Y;
  if (Z != nullptr) *Z = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetPosition(BOARD_POINTER_PROTOCOL* This, INT32 X, INT32 Y) {
  Device* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  // The position is stored without clamping to the area and counts as activity even if unchanged.
  // The next tablet state that Take reads replaces it.
  d->X = X, d->Y = Y;
  ++d->Activity;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(BOARD_POINTER_PROTOCOL* This, UINT32 Mode) {
  Device* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  if (Mode != kPointerModeOff && Mode != kPointerModeAbsolute && Mode != kPointerModeArea) return EFI_UNSUPPORTED;
  d->Mode = Mode;
  // Choosing a live mode also ends a pause or stop; switching off leaves Running alone, since Take
  // tests the mode itself.
  if (Mode != kPointerModeOff) d->Running = TRUE;
  report::SerialLine(u"loader: pointer mode %u", static_cast<UINT64>(Mode));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetButton(BOARD_POINTER_PROTOCOL* This, UINT32* Code) {
  Device* d = Of(This);
  if (d == nullptr || Code == nullptr) return EFI_INVALID_PARAMETER;
  // Reports the level, not a click: a button kept down is returned on every call.
  Take(d);
  *Code = d->Held;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetMode(BOARD_POINTER_PROTOCOL* This, UINT32* Mode) {
  Device* d = Of(This);
  if (d == nullptr || Mode == nullptr) return EFI_INVALID_PARAMETER;
  *Mode = d->Mode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Service(BOARD_POINTER_PROTOCOL* This) {
  Device* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  // Leaves Polled and Asked alone, so a change picked up here still reaches the next Poll and
  // IsActive.
  Take(d);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Show(BOARD_POINTER_PROTOCOL* This, BOOLEAN Visible) {
  Device* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  d->Visible = Visible;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetDrawer(BOARD_POINTER_PROTOCOL* This, UINT32 Drawer) {
  Device* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  if (Drawer != kPointerDrawnByDevice && Drawer != kPointerDrawnByCaller) return EFI_UNSUPPORTED;
  // Writes the same flag as Show, so the later of the two calls decides.
  d->Visible = Drawer == kPointerDrawnByDevice;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsActive(BOARD_POINTER_PROTOCOL* This) {
  Device* d = Of(This);
  if (d == nullptr) return FALSE;
  Take(d);
  const BOOLEAN changed = d->Activity != d->Asked;
  d->Asked = d->Activity;
  // A button held without movement still counts as active.
  return changed || d->Held != kPointerCodeNone;
}

}  // namespace

EFI_STATUS Install(EFI_BOOT_SERVICES* BootServices) {
  gDevice = {};
  gDevice.Services = BootServices;
  gDevice.Mode = kPointerModeAbsolute;
  gDevice.Running = TRUE;
  gDevice.Visible = TRUE;
  BOARD_POINTER_PROTOCOL& p = gDevice.Protocol;
  p.Reset = Reset;
  p.Poll = Poll;
  p.SetArea = SetArea;
  p.Resume = Resume;
  p.Pause = Pause;
  p.GetActivity = GetActivity;
  p.GetPosition = GetPosition;
  p.SetPosition = SetPosition;
  p.SetMode = SetMode;
  p.GetButton = GetButton;
  p.GetMode = GetMode;
  p.Service = Service;
  p.Stop = Stop;
  p.Show = Show;
  p.SetDrawer = SetDrawer;
  p.IsActive = IsActive;
  VOID* source = nullptr;
  EFI_STATUS found =
      BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gEfiAbsolutePointerProtocolGuid), nullptr, &source);
  // A missing tablet is no error: the null Source makes Take return at once, and the install goes
  // on.
  gDevice.Source = EFI_ERROR(found) ? nullptr : static_cast<EFI_ABSOLUTE_POINTER_PROTOCOL*>(source);
  report::Line(u"loader: absolute pointer %x", static_cast<UINT64>(found));
  EFI_HANDLE handle = nullptr;
  return BootServices->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&gBoardPointerProtocolGuid),
                                                EFI_NATIVE_INTERFACE, &gDevice.Protocol);
}

}  // namespace pointerstandin
