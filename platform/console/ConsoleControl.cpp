// Console control: switches the console between its text screen and graphics, and locks the input.
#include <string>

#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/Protocol/ConsoleControl.h"

namespace hosted::console {
namespace {

// The caller-visible protocol struct lives inside the state, and State() holds that in a function
// static, so the address compared with This stays the same through every reset.
struct ControlState {
  EFI_CONSOLE_CONTROL_PROTOCOL protocol{};
  EFI_CONSOLE_CONTROL_SCREEN_MODE screen = EfiConsoleControlScreenText;
  bool locked = false;
  std::u16string password;
};

ControlState& State() {
  static ControlState state;
  return state;
}

EFI_STATUS EFIAPI ControlGetMode(EFI_CONSOLE_CONTROL_PROTOCOL* This, EFI_CONSOLE_CONTROL_SCREEN_MODE* Mode,
                                 BOOLEAN* GopUgaExists, BOOLEAN* StdInLocked) {
  ServiceEntry entry("ConsoleControl.GetMode");
  const ControlState& s = State();
  if (This != &s.protocol || Mode == nullptr) return EFI_INVALID_PARAMETER;
  *Mode = s.screen;
  // Only Mode is required; the other two results are skipped when their pointers are null.
  if (GopUgaExists != nullptr) *GopUgaExists = TRUE;
  if (StdInLocked != nullptr) *StdInLocked = s.locked ? TRUE : FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ControlSetMode(EFI_CONSOLE_CONTROL_PROTOCOL* This, EFI_CONSOLE_CONTROL_SCREEN_MODE Mode) {
  ServiceEntry entry("ConsoleControl.SetMode", kActs);
  ControlState& s = State();
  if (This != &s.protocol) return EFI_INVALID_PARAMETER;
  if (Mode != EfiConsoleControlScreenText && Mode != EfiConsoleControlScreenGraphics) return EFI_UNSUPPORTED;
  // Asking for the current mode ends here, so it logs no event and repaints nothing over the
  // screen.
  if (Mode == s.screen) return EFI_SUCCESS;
  // Stored before RepaintText below, because text output paints nothing while GraphicsModeActive()
  // is true.
  s.screen = Mode;
  LogEvent("console.mode")
      .Str("output", "control")
      .Str("screen", Mode == EfiConsoleControlScreenText ? "text" : "graphics");
  // Back in text mode the screen shows the grid again, with what was written in the meantime.
  if (Mode == EfiConsoleControlScreenText) RepaintText();
  NoteProgress();
  return EFI_SUCCESS;
}

// One entry point both locks and unlocks. The first call locks and keeps a copy of the password;
// the next must bring an equal string to unlock, and a different one gets EFI_ACCESS_DENIED with
// the lock left on. An empty string is a password like any other here.
EFI_STATUS EFIAPI ControlLockStdIn(EFI_CONSOLE_CONTROL_PROTOCOL* This, CHAR16* Password) {
  ServiceEntry entry("ConsoleControl.LockStdIn", kActs);
  ControlState& s = State();
  if (This != &s.protocol || Password == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string given(Password);
  if (!s.locked) {
    s.locked = true;
    s.password = given;
    return EFI_SUCCESS;
  }
  if (given != s.password) return EFI_ACCESS_DENIED;
  s.locked = false;
  s.password.clear();
  return EFI_SUCCESS;
}

}  // namespace

bool GraphicsModeActive() { return State().screen == EfiConsoleControlScreenGraphics; }
bool StdInLocked() { return State().locked; }
EFI_CONSOLE_CONTROL_PROTOCOL* ConsoleControl() { return &State().protocol; }

namespace internal {

void InstallControl(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle) {
  ControlState& s = State();
  s.protocol.GetMode = ControlGetMode;
  s.protocol.SetMode = ControlSetMode;
  s.protocol.LockStdIn = ControlLockStdIn;
  bs->InstallProtocolInterface(handle, &gEfiConsoleControlProtocolGuid, EFI_NATIVE_INTERFACE, &s.protocol);
}

// Assigns in place, which also nulls the three function pointers; InstallControl must run again
// before the protocol can be called.
void ResetControl() { State() = ControlState(); }

}  // namespace internal
}  // namespace hosted::console
