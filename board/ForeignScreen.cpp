/*
 * Publishes one protocol instance whose members keep what callers tell them in a per-boot state
 * and log the call once its first argument check has passed. Install copies Config into that
 * state, fills the member table and puts it on a handle; from then on the members work from the
 * copy, so later edits to Config wait for the next boot. Setters write into the Snapshot that
 * Current gives out, and PictureOf makes the pixels for both ReadPixels and Picture.
 */
#include "board/ForeignScreen.h"

#include <cstring>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"

namespace board::foreignscreen {
namespace {

// The protocol table lives inside this struct, and its address is what Install registers, so the
// object must stay where it is while callers hold the protocol.
struct ComponentState {
  uint64_t boot = 0;
  FOREIGN_SCREEN_PROTOCOL protocol{};
  Settings settings;
  Snapshot now;
  std::vector<uint32_t> handed;  // the buffer ReadPixels hands when it keeps its own
};

// A changed boot generation replaces the whole state by assignment. This clears now.installed,
// which lets Install run again, and frees handed, so pixel pointers from the earlier boot end
// here.
ComponentState& State() {
  static ComponentState state;
  if (state.boot != hosted::BootGeneration()) {
    state = ComponentState();
    state.boot = hosted::BootGeneration();
  }
  return state;
}

// A picture whose size is not width × height, an empty one included, gives way to the bands. Rows
// 0 to 7 take the first colour, rows 8 to 15 the second, and row 32 is back at the first, since
// (32 / 8) % 4 is 0.
std::vector<uint32_t> PictureOf(const Settings& s) {
  // The cast comes before the multiplication so that the product is formed in size_t and not in 32
  // bits.
  const size_t count = size_t(s.width) * s.height;
  if (s.picture.size() == count) return s.picture;
  // Bands of eight rows in four colours, so that a test can tell rows apart.
  static constexpr uint32_t kBands[4] = {0x003060C0, 0x00E0E0E0, 0x0040A040, 0x00C04040};
  std::vector<uint32_t> out(count);
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) out[size_t(y) * s.width + x] = kBands[(y / 8) % 4];
  return out;
}

EFI_STATUS EFIAPI Initialise(FOREIGN_SCREEN_PROTOCOL* This) {
  hosted::ServiceEntry entry("ForeignScreen.Initialise", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call").Str("member", "ForeignScreen.Initialise");
  return EFI_SUCCESS;
}

// Fills all five reserved slots of the table, so the event does not tell which slot was called.
// This is not needed here and may be null.
EFI_STATUS EFIAPI Reserved(FOREIGN_SCREEN_PROTOCOL* This) {
  hosted::ServiceEntry entry("ForeignScreen.Reserved", hosted::kActs);
  (void)This;
  hosted::LogEvent("board.call").Str("member", "ForeignScreen.Reserved");
  return EFI_UNSUPPORTED;
}

// The running state is held twice, in the Snapshot and in the protocol's own Running field that
// callers can read directly; both change here together. The callers have already checked This for
// null.
EFI_STATUS SetRunning(FOREIGN_SCREEN_PROTOCOL* This, bool running) {
  ComponentState& s = State();
  s.now.running = running;
  This->Running = running ? 1 : 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Show(FOREIGN_SCREEN_PROTOCOL* This) {
  hosted::ServiceEntry entry("ForeignScreen.Show", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call").Str("member", "ForeignScreen.Show");
  return SetRunning(This, true);
}

EFI_STATUS EFIAPI Hide(FOREIGN_SCREEN_PROTOCOL* This) {
  hosted::ServiceEntry entry("ForeignScreen.Hide", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call").Str("member", "ForeignScreen.Hide");
  return SetRunning(This, false);
}

// Has the same effect as Hide and differs in the event's name: the protocol stays installed and
// position, input mode and pointers are kept.
EFI_STATUS EFIAPI Release(FOREIGN_SCREEN_PROTOCOL* This) {
  hosted::ServiceEntry entry("ForeignScreen.Release", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call").Str("member", "ForeignScreen.Release");
  return SetRunning(This, false);
}

EFI_STATUS EFIAPI SetInputMode(FOREIGN_SCREEN_PROTOCOL* This, UINT32 Mode) {
  hosted::ServiceEntry entry("ForeignScreen.SetInputMode", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call").Str("member", "ForeignScreen.SetInputMode").Num("mode", Mode);
  State().now.inputMode = Mode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSize(FOREIGN_SCREEN_PROTOCOL* This, UINT32* Width, UINT32* Height) {
  hosted::ServiceEntry entry("ForeignScreen.GetSize", hosted::Query(This));
  if (!This || !Width || !Height) return EFI_INVALID_PARAMETER;
  const ComponentState& s = State();
  hosted::LogEvent("board.call")
      .Str("member", "ForeignScreen.GetSize")
      .Num("width", s.settings.width)
      .Num("height", s.settings.height);
  *Width = s.settings.width;
  *Height = s.settings.height;
  return EFI_SUCCESS;
}

// Y comes before X, and as both are INT32 a swapped call would still compile. Negative coordinates
// are stored as they are; Reserved_ goes into the event alone.
EFI_STATUS EFIAPI SetPosition(FOREIGN_SCREEN_PROTOCOL* This, UINT32 Reserved_, INT32 Y, INT32 X) {
  hosted::ServiceEntry entry("ForeignScreen.SetPosition", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call")
      .Str("member", "ForeignScreen.SetPosition")
      .Num("reserved", Reserved_)
      .Num("x", X)
      .Num("y", Y);
  ComponentState& s = State();
  s.now.x = X;
  s.now.y = Y;
  return EFI_SUCCESS;
}

// Until SetPosition is called this gives the place Install took from the settings, 392 and 300 by
// default. The outputs come in the order Y, X here too.
EFI_STATUS EFIAPI GetPosition(FOREIGN_SCREEN_PROTOCOL* This, UINT32 Reserved_, INT32* Y, INT32* X) {
  hosted::ServiceEntry entry("ForeignScreen.GetPosition", hosted::Query(This));
  (void)Reserved_;
  if (!This || !Y || !X) return EFI_INVALID_PARAMETER;
  const ComponentState& s = State();
  hosted::LogEvent("board.call").Str("member", "ForeignScreen.GetPosition").Num("x", s.now.x).Num("y", s.now.y);
  *Y = s.now.y;
  *X = s.now.x;
  return EFI_SUCCESS;
}

// The pointer is kept without being dereferenced, and the event tells just whether it was null. A
// null pointer clears the stored one.
EFI_STATUS EFIAPI SetPointer(FOREIGN_SCREEN_PROTOCOL* This, VOID* Pointer) {
  hosted::ServiceEntry entry("ForeignScreen.SetPointer", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call").Str("member", "ForeignScreen.SetPointer").Bool("pointer", Pointer != nullptr);
  State().now.pointer = Pointer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetGraphicsOutput(FOREIGN_SCREEN_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_PROTOCOL* Output, UINT8 Flag) {
  hosted::ServiceEntry entry("ForeignScreen.SetGraphicsOutput", hosted::kActs);
  if (!This) return EFI_INVALID_PARAMETER;
  hosted::LogEvent("board.call")
      .Str("member", "ForeignScreen.SetGraphicsOutput")
      .Bool("output", Output != nullptr)
      .Num("flag", Flag);
  State().now.graphicsOutput = Output;
  return EFI_SUCCESS;
}

// With ownBuffer the caller receives a pointer to memory the component keeps, good until the next
// ReadPixels or the next boot. Otherwise the caller's buffer must hold width × height pixels of
// four bytes, 115200 bytes for 240 × 120, because no size is passed in.
EFI_STATUS EFIAPI ReadPixels(FOREIGN_SCREEN_PROTOCOL* This, UINT32** Buffer) {
  hosted::ServiceEntry entry("ForeignScreen.ReadPixels", hosted::kActs);
  if (!This || !Buffer) return EFI_INVALID_PARAMETER;
  ComponentState& s = State();
  hosted::LogEvent("board.call").Str("member", "ForeignScreen.ReadPixels").Bool("own", s.settings.ownBuffer);
  std::vector<uint32_t> picture = PictureOf(s.settings);
  if (s.settings.ownBuffer) {
    s.handed = std::move(picture);
    *Buffer = s.handed.data();
    return EFI_SUCCESS;
  }
  // Checked this late because the own-buffer mode above overwrites *Buffer and does not care what
  // it held.
  if (*Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(*Buffer, picture.data(), picture.size() * sizeof(uint32_t));
  return EFI_SUCCESS;
}

}  // namespace

// Kept outside ComponentState so that the reset at a new boot does not touch it.
Settings& Config() {
  static Settings settings;
  return settings;
}

void Install() {
  ComponentState& s = State();
  // With present off nothing is marked, so a later call in the same boot can still install once
  // the setting is on.
  if (s.now.installed || !Config().present) return;
  s.settings = Config();
  s.now.installed = true;
  s.now.x = s.settings.x;
  s.now.y = s.settings.y;
  FOREIGN_SCREEN_PROTOCOL& p = s.protocol;
  p.Initialise = Initialise;
  p.Reserved1[0] = p.Reserved1[1] = Reserved;
  p.Show = Show;
  p.Hide = Hide;
  p.Reserved5[0] = p.Reserved5[1] = Reserved;
  p.SetInputMode = SetInputMode;
  p.GetSize = GetSize;
  p.SetPosition = SetPosition;
  p.GetPosition = GetPosition;
  p.SetPointer = SetPointer;
  p.Running = 0;
  p.Release = Release;
  p.SetGraphicsOutput = SetGraphicsOutput;
  p.Reserved15 = Reserved;
  p.ReadPixels = ReadPixels;
  // A null handle asks the boot service to create a new one for the protocol.
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = hosted::BootServices()->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&gForeignScreenProtocolGuid), EFI_NATIVE_INTERFACE, &s.protocol);
  if (EFI_ERROR(status)) hosted::LogEvent("board.foreignscreen").Hex("status", status);
}

Snapshot Current() { return State().now; }

// Before the installation this shows what Config would give; after it, the copy ReadPixels works
// from.
std::vector<uint32_t> Picture() {
  const ComponentState& s = State();
  return PictureOf(s.now.installed ? s.settings : Config());
}

}  // namespace board::foreignscreen
