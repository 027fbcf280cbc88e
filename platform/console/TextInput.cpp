// Text input on the console handle: Simple Text Input, Simple Text Input Ex and the board's
// key-input protocol, all three reading the one keyboard of KeyQueue.cpp.
//
// Simple Text Input never sees partial keys (a shift or lock key alone); Text Input Ex sees them
// once SetState turned the exposed state on; the board's protocol always reports them, with the
// exposed bit in the toggle state, as its callers expect. A read is a service entry like any
// other: it lets a little time pass and dispatches first, so a loop that only polls the keyboard
// still reaches its timers and the next key on the virtual clock; a key read is progress. While
// console control has the input locked, nothing is read and the keys wait.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace hosted::console::input {
namespace {

struct Registration {
  EFI_KEY_DATA data{};
  EFI_KEY_NOTIFY_FUNCTION notify = nullptr;
};

struct PendingNotify {
  EFI_KEY_NOTIFY_FUNCTION notify = nullptr;
  EFI_KEY_DATA data{};
};

enum class Reader { TextIn, TextInEx, BoardKeys };

struct InputState {
  bool installed = false;
  EFI_HANDLE handle = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL textIn{};
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL textInEx{};
  BOARD_KEY_INPUT_PROTOCOL boardKeys{};
  bool exExposed = false;  // Text Input Ex reports partial keys
  std::vector<std::unique_ptr<Registration>> registrations;
  std::vector<PendingNotify> pending;
  // Fires at every dispatch while key notifications are registered: presses the keys that are
  // due, so that their notifications run while nobody reads. Reads press the keys themselves, so
  // without registrations no dispatch pays for it.
  EFI_EVENT pressTimer = nullptr;
  EFI_EVENT notifyEvent = nullptr;
  // Wait events know their reader through these.
  Reader textInReader = Reader::TextIn;
  Reader textInExReader = Reader::TextInEx;
  Reader boardReader = Reader::BoardKeys;
};

InputState& State() {
  static InputState state;
  return state;
}

bool PartialsFor(Reader reader) {
  switch (reader) {
    case Reader::TextIn: return false;
    case Reader::TextInEx: return State().exExposed;
    case Reader::BoardKeys: return true;
  }
  return false;
}

// A read; the entry already let time pass and pressed the keys that are due.
bool Take(bool partialToo, PressedKey* out) {
  if (StdInLocked() || !TakeKey(partialToo, out)) return false;
  NoteProgress();
  return true;
}

EFI_KEY_DATA KeyDataOf(const PressedKey& pressed, bool exposed) {
  EFI_KEY_DATA data{};
  data.Key.ScanCode = pressed.key.scanCode;
  data.Key.UnicodeChar = pressed.key.unicodeChar;
  data.KeyState.KeyShiftState = pressed.shiftState;
  data.KeyState.KeyToggleState = pressed.toggleState | (exposed ? EFI_KEY_STATE_EXPOSED : 0);
  return data;
}

// A registration without the valid bit in a state matches every value of that state.
bool Matches(const EFI_KEY_DATA& want, const EFI_KEY_DATA& got) {
  if (want.Key.ScanCode != got.Key.ScanCode || want.Key.UnicodeChar != got.Key.UnicodeChar) return false;
  if ((want.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) &&
      want.KeyState.KeyShiftState != got.KeyState.KeyShiftState) {
    return false;
  }
  constexpr UINT8 kCompared =
      EFI_TOGGLE_STATE_VALID | EFI_SCROLL_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE;
  if ((want.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) &&
      (want.KeyState.KeyToggleState & kCompared) != (got.KeyState.KeyToggleState & kCompared)) {
    return false;
  }
  return true;
}

bool SameKeyData(const EFI_KEY_DATA& a, const EFI_KEY_DATA& b) {
  return a.Key.ScanCode == b.Key.ScanCode && a.Key.UnicodeChar == b.Key.UnicodeChar &&
         a.KeyState.KeyShiftState == b.KeyState.KeyShiftState && a.KeyState.KeyToggleState == b.KeyState.KeyToggleState;
}

void KeyWentDown(const PressedKey& pressed) {
  InputState& s = State();
  EFI_KEY_DATA data = KeyDataOf(pressed, s.exExposed);
  for (const auto& r : s.registrations) {
    if (Matches(r->data, data)) s.pending.push_back({r->notify, data});
  }
}

// ---- events ----------------------------------------------------------------------------------------

void EFIAPI PressTick(EFI_EVENT, VOID*) {
  PlatformScope platform;
  InputState& s = State();
  PressDueKeys();
  // Key notifications run at TPL_CALLBACK, after this dispatch's notify-level work.
  if (!s.pending.empty()) s.bs->SignalEvent(s.notifyEvent);
}

void EFIAPI RunKeyNotifies(EFI_EVENT, VOID*) {
  InputState& s = State();
  std::vector<PendingNotify> calls;
  calls.swap(s.pending);
  for (PendingNotify& call : calls) call.notify(&call.data);
}

void EFIAPI WaitForKeyNotify(EFI_EVENT event, VOID* context) {
  PlatformScope platform;
  if (StdInLocked()) return;
  if (HasKey(PartialsFor(*static_cast<Reader*>(context)))) State().bs->SignalEvent(event);
}

// ---- Simple Text Input -----------------------------------------------------------------------------

EFI_STATUS EFIAPI TextInReset(IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, IN BOOLEAN ExtendedVerification) {
  ServiceEntry entry("TextIn.Reset", kActs);
  DropPressedKeys();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadKeyStroke(IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, OUT EFI_INPUT_KEY* Key) {
  ServiceEntry entry("TextIn.ReadKeyStroke", Poll(This));
  hosted::events::BoundPass(false);
  if (!Key) return EFI_INVALID_PARAMETER;
  PressedKey pressed;
  if (!Take(false, &pressed)) return EFI_NOT_READY;
  Key->ScanCode = pressed.key.scanCode;
  Key->UnicodeChar = pressed.key.unicodeChar;
  return EFI_SUCCESS;
}

// ---- Simple Text Input Ex --------------------------------------------------------------------------

EFI_STATUS EFIAPI TextInExReset(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, IN BOOLEAN ExtendedVerification) {
  ServiceEntry entry("TextInEx.Reset", kActs);
  DropPressedKeys();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadKeyStrokeEx(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, OUT EFI_KEY_DATA* KeyData) {
  ServiceEntry entry("TextInEx.ReadKeyStrokeEx", Poll(This));
  hosted::events::BoundPass(false);
  if (!KeyData) return EFI_INVALID_PARAMETER;
  bool exposed = State().exExposed;
  PressedKey pressed;
  if (!Take(exposed, &pressed)) return EFI_NOT_READY;
  EFI_KEY_DATA data = KeyDataOf(pressed, exposed);
  std::memcpy(KeyData, &data, sizeof(data));
  return EFI_SUCCESS;
}

EFI_STATUS SetStateFor(Reader reader, const EFI_KEY_TOGGLE_STATE* KeyToggleState) {
  if (!KeyToggleState) return EFI_INVALID_PARAMETER;
  if (!(*KeyToggleState & EFI_TOGGLE_STATE_VALID)) return EFI_UNSUPPORTED;
  SetToggles(*KeyToggleState);
  if (reader == Reader::TextInEx) State().exExposed = (*KeyToggleState & EFI_KEY_STATE_EXPOSED) != 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInExSetState(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                   IN EFI_KEY_TOGGLE_STATE* KeyToggleState) {
  ServiceEntry entry("TextInEx.SetState", kActs);
  return SetStateFor(Reader::TextInEx, KeyToggleState);
}

EFI_STATUS EFIAPI RegisterKeyNotify(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, IN EFI_KEY_DATA* KeyData,
                                    IN EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction, OUT VOID** NotifyHandle) {
  ServiceEntry entry("TextInEx.RegisterKeyNotify", kActs);
  if (!KeyData || !KeyNotificationFunction || !NotifyHandle) return EFI_INVALID_PARAMETER;
  EFI_KEY_DATA want;
  std::memcpy(&want, KeyData, sizeof(want));
  InputState& s = State();
  for (const auto& r : s.registrations) {
    if (r->notify == KeyNotificationFunction && SameKeyData(r->data, want)) {
      *NotifyHandle = r.get();
      return EFI_SUCCESS;
    }
  }
  auto registration = std::make_unique<Registration>();
  registration->data = want;
  registration->notify = KeyNotificationFunction;
  *NotifyHandle = registration.get();
  s.registrations.push_back(std::move(registration));
  if (s.registrations.size() == 1) s.bs->SetTimer(s.pressTimer, TimerPeriodic, 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterKeyNotify(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, IN VOID* NotificationHandle) {
  ServiceEntry entry("TextInEx.UnregisterKeyNotify", kActs);
  auto& registrations = State().registrations;
  for (auto it = registrations.begin(); it != registrations.end(); ++it) {
    if (it->get() == NotificationHandle) {
      registrations.erase(it);
      if (registrations.empty()) State().bs->SetTimer(State().pressTimer, TimerCancel, 0);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// ---- the board's key-input protocol ----------------------------------------------------------------

EFI_STATUS EFIAPI BoardReadKey(IN BOARD_KEY_INPUT_PROTOCOL* This, OUT KeyEventRecord* Key) {
  ServiceEntry entry("BoardKeys.ReadKey", Poll(This));
  hosted::events::BoundPass(false);
  if (!Key) return EFI_INVALID_PARAMETER;
  PressedKey pressed;
  if (!Take(true, &pressed)) return EFI_NOT_READY;
  uint8_t record[sizeof(KeyEventRecord)] = {};
  EFI_KEY_DATA data = KeyDataOf(pressed, true);
  std::memcpy(record, &data, 9);  // scan code, character, shift state, toggle state
  std::memcpy(record + kKeyRecordPositionOffset, &pressed.key.position, sizeof(UINT32));
  std::memcpy(Key, record, sizeof(record));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoardSetState(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, IN EFI_KEY_TOGGLE_STATE* KeyToggleState) {
  ServiceEntry entry("BoardKeys.SetState", kActs);
  return SetStateFor(Reader::BoardKeys, KeyToggleState);
}

EFI_STATUS CreateEvents(EFI_BOOT_SERVICES* bs) {
  InputState& s = State();
  EFI_STATUS status = bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, PressTick, nullptr, &s.pressTimer);
  if (!EFI_ERROR(status))
    status = bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RunKeyNotifies, nullptr, &s.notifyEvent);
  if (!EFI_ERROR(status)) {
    status = bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, &s.textInReader, &s.textIn.WaitForKey);
  }
  if (!EFI_ERROR(status)) {
    status =
        bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, &s.textInExReader, &s.textInEx.WaitForKeyEx);
  }
  if (!EFI_ERROR(status)) {
    status = bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, &s.boardReader, &s.boardKeys.WaitForKey);
  }
  return status;
}

}  // namespace

void Install(EFI_BOOT_SERVICES* bs, EFI_SYSTEM_TABLE* st) {
  // A new boot forgets the handles: what was installed for the last one is gone with them.
  if (State().installed && handles::IsHandle(State().handle) && st->ConIn == &State().textIn) return;
  Reset();
  InputState& s = State();
  if (!Handle() || !handles::IsHandle(Handle())) {
    // The console of an earlier boot, or none: the input needs this boot's.
    console::Reset();
    console::Install(bs, st);
  }
  s.installed = true;
  s.bs = bs;
  s.textIn.Reset = TextInReset;
  s.textIn.ReadKeyStroke = ReadKeyStroke;
  s.textInEx.Reset = TextInExReset;
  s.textInEx.ReadKeyStrokeEx = ReadKeyStrokeEx;
  s.textInEx.SetState = TextInExSetState;
  s.textInEx.RegisterKeyNotify = RegisterKeyNotify;
  s.textInEx.UnregisterKeyNotify = UnregisterKeyNotify;
  s.boardKeys.Reset = TextInExReset;
  s.boardKeys.ReadKey = BoardReadKey;
  s.boardKeys.SetState = BoardSetState;
  s.boardKeys.RegisterKeyNotify = RegisterKeyNotify;
  s.boardKeys.UnregisterKeyNotify = UnregisterKeyNotify;
  if (EFI_ERROR(CreateEvents(bs))) return;
  OnKeyPressed(KeyWentDown);

  EFI_HANDLE handle = Handle();
  s.handle = handle;
  bs->InstallProtocolInterface(&handle, &gEfiSimpleTextInProtocolGuid, EFI_NATIVE_INTERFACE, &s.textIn);
  bs->InstallProtocolInterface(&handle, &gEfiSimpleTextInputExProtocolGuid, EFI_NATIVE_INTERFACE, &s.textInEx);
  bs->InstallProtocolInterface(&handle, &gBoardKeyInputProtocolGuid, EFI_NATIVE_INTERFACE, &s.boardKeys);
  st->ConsoleInHandle = handle;
  st->ConIn = &s.textIn;
  st->Hdr.CRC32 = 0;
  st->Hdr.CRC32 = misc::Crc32(st, sizeof(*st));
}

void Reset() {
  State() = InputState();
  ResetKeys();
}

}  // namespace hosted::console::input
