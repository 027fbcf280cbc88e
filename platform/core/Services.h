// How the platform's modules meet. Each module fills its members of the service tables and
// exposes what other modules need of it; PlatformStart calls them in the order below.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "uefi/UefiSpec.h"

namespace hosted {

// ---- clock (Clock.cpp) -------------------------------------------------------------------------
// One clock for the whole platform, in 100-ns ticks since the start of the boot. The virtual clock
// moves whenever the driver runs (every service entry, see below) and jumps when it waits; the real
// one follows the host's monotonic time.
namespace clock {
void Start(bool real);
// The clock's record, read inline by every service entry (Clock.cpp owns it).
struct Reading {
  bool real = false;
  bool realSpeed = false;  // virtual, but following the host for now (SetRealSpeed)
  uint64_t now = 0;        // virtual ticks (at real speed: where it stood when that began)
};
extern Reading gReading;
// The clock when it follows the host: real, or virtual at real speed.
uint64_t RealNow();
void RealAdvanceTo(uint64_t tick);
inline bool IsVirtual() { return !gReading.real && !gReading.realSpeed; }
inline uint64_t Now() { return IsVirtual() ? gReading.now : RealNow(); }
// Virtual clock: moves forward by ticks. Real clock: sleeps that long.
void Advance(uint64_t ticks);
// Virtual clock: moves forward to the tick (never back). Real clock: sleeps until then.
inline void AdvanceTo(uint64_t tick) {
  if (!IsVirtual()) {
    RealAdvanceTo(tick);
  } else if (tick > gReading.now) {
    gReading.now = tick;
  }
}
// Frequency of the time-stamp counter that AsmReadTsc reports.
constexpr uint64_t kTscHz = 2'000'000'000ULL;
// The least time a service entry or a pause lets pass on the virtual clock (1 us).
constexpr uint64_t kQuantum = 10;
// While a network operation waits for a real peer the virtual clock runs at real speed: it goes on
// from where it stands at the host's pace, waits sleep, and IsVirtual() answers false, so that the
// platform paces the driver as on the real clock. Off again, it stays virtual from where it got to.
// Nothing happens on the real clock.
void SetRealSpeed(bool on);
// What a sleep of the real clock (or of the virtual one at real speed) waits in: the network's
// wait for its sockets, which sleeps at most that long and answers true when it ended early because
// one of them has something to hand over (the sleep then ends there). Null: a plain sleep.
void SetSleeper(bool (*sleeper)(uint64_t ticks));
}  // namespace clock

// ---- service entries (core/Events.cpp) -----------------------------------------------------------
// Time moves whenever the driver runs. The first line of every boot service, runtime service and
// protocol member that the platform and the board install, and of every HAL read, is a marker
// naming the call ("Protocol.Member" for protocol members) and saying what kind of call it is:
//
//   ServiceEntry entry("AllocatePool", kActs);            // changes state or does real work
//   ServiceEntry entry("HandleProtocol", Query(Handle, Protocol));  // looks something up
//   ServiceEntry entry("CheckEvent", Poll(Event));        // looks at what changes by itself
//   ServiceEntry entry("GetTime", Poll());                //   (time, events, keys, hardware)
//   ServiceEntry entry("Stall", kWaits);                  // lets time pass by itself
//
// The outermost entry (one the driver makes, or a notify function, which is the driver running
// again) dispatches before the call does its work. On the virtual clock it first moves time by one
// step, never past the next deadline (a timer's or the input script's); on the real clock it only
// dispatches. An entry made inside another (a service calling another through the tables, a board
// driver called from inside a service) does neither, so that a call runs at one point in time.
//
// The step follows CpuPause's rule (events::Pause): one quantum (1 us) while something happens;
// after 16 idle passes it doubles with each further one. Something happens when an entry acts, an
// event is signalled or a notification runs, a step arrives at a deadline, or the call notes a
// change. A query or poll is idle when it repeats one of the last few questions (the same service
// about the same subject) with nothing happening since: a polling loop backs off after a few
// dozen passes, while a scan asking about one handle after another stays at the quantum. Work that
// asks the same few things again and again looks like polling from outside, so a query steps at
// most 100 us and an act one quantum; a poll steps up to 1 s, as CpuPause does.
//
// The call right after a wait takes no step of its own: it sees the moment the wait ended, so that
// the time-stamp counter read across Stall(n) has moved by exactly n microseconds.
//
// The stuck guard (virtual clock only): ten virtual minutes that the driver itself let pass
// (steps, stalls, waits) without progress (NoteProgress), while the input script has nothing due,
// log "events.stuck", print the services the loop was calling to stderr and abort, where the run
// would otherwise hang.
struct EntryKind {
  enum Effect : uint8_t { Looks, Polls, Acts, Waits };
  Effect effect = Looks;
  uint64_t subject = 0;  // what the call asks about (a hash; 0: nothing in particular)
};
inline constexpr EntryKind kActs{EntryKind::Acts, 0};
inline constexpr EntryKind kWaits{EntryKind::Waits, 0};

// What a call asks about, from its arguments (handles, GUID pointers, ports, ids ...).
template <typename... Parts>
uint64_t Subject(const Parts&... parts) {
  uint64_t subject = 0x9E3779B97F4A7C15ULL;
  auto mix = [&subject](uint64_t part) { subject = (subject ^ part) * 0x100000001B3ULL + 0x7F4A7C15ULL; };
  auto value = [](const auto& part) -> uint64_t {
    using T = std::decay_t<decltype(part)>;
    if constexpr (std::is_pointer_v<T>) {
      return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<T>(part)));
    } else {
      return static_cast<uint64_t>(part);
    }
  };
  (mix(value(parts)), ...);
  (void)mix;  // a call without parts has nothing to mix
  (void)value;
  return subject;
}
// A lookup in the platform's own state (protocols, variables, strings, the screen).
template <typename... Parts>
EntryKind Query(const Parts&... parts) {
  return EntryKind{EntryKind::Looks, Subject(parts...)};
}
// A look at what changes by itself or from outside: time, events, keys, hardware registers.
template <typename... Parts>
EntryKind Poll(const Parts&... parts) {
  return EntryKind{EntryKind::Polls, Subject(parts...)};
}
// The text a pointer shows, for a caller that reuses one buffer for different names.
uint64_t TextSubject(const CHAR16* text);

class ServiceEntry {
 public:
  explicit ServiceEntry(const char* name, EntryKind kind = EntryKind{});
  ~ServiceEntry();
  ServiceEntry(const ServiceEntry&) = delete;
  ServiceEntry& operator=(const ServiceEntry&) = delete;

 private:
  uint64_t generation_;
  bool outermost_ = false;
  bool arrived_ = false;  // the step ended at a deadline
  bool repeat_ = false;   // the same question again
  bool waited_ = false;   // a wait (Stall, WaitForEvent): the next step moves no time
  bool quiet_ = false;    // an act with nothing due: stepped, counted, not dispatched
  uint64_t question_ = 0;
};

// The platform's own work made through the tables (PlatformStart, the platform's notify
// functions): its entries are nested ones, neither moving time nor dispatching.
class PlatformScope {
 public:
  PlatformScope();
  ~PlatformScope();
  PlatformScope(const PlatformScope&) = delete;
  PlatformScope& operator=(const PlatformScope&) = delete;

 private:
  uint64_t generation_;
};

// A service that calls back into the driver (a progress callback handed to a protocol member):
// the callback is the driver running again, so its calls are outermost entries, as a
// notification's are.
class DriverCallScope {
 public:
  DriverCallScope();
  ~DriverCallScope();
  DriverCallScope(const DriverCallScope&) = delete;
  DriverCallScope& operator=(const DriverCallScope&) = delete;

 private:
  unsigned depth_;
  const char* current_;
  uint64_t generation_;
};

// Inside an entry whose outcome changed something (a pool block, a painted pixel ...): something
// happened, so the step drops back to the quantum.
void NoteChange();
// What the stuck guard counts as progress (a change too): a wait returned, a key was read, a
// variable or the screen changed.
void NoteProgress();

// ---- pool memory (Pool.cpp) --------------------------------------------------------------------
namespace pool {
void Install(EFI_BOOT_SERVICES* bs);  // AllocatePool, FreePool, AllocatePages, FreePages, CopyMem, SetMem
size_t LiveBlocks();
size_t LiveBytes();
UINTN MapKey();            // the key GetMemoryMap gives now
std::string LeakReport();  // one line per live block size, empty when nothing is live
// The bytes from `address` to the end of the live pool block or page range that holds it; false
// when no allocation holds it.
bool Extent(const void* address, size_t* bytes);
void Reset();  // forgets every block (the memory of a finished boot)
}  // namespace pool

// ---- handles and protocols (Handles.cpp) -------------------------------------------------------
namespace handles {
// Install/Reinstall/Uninstall(Multiple)ProtocolInterface, HandleProtocol, OpenProtocol,
// CloseProtocol, OpenProtocolInformation, ProtocolsPerHandle, LocateHandle(Buffer),
// LocateProtocol, LocateDevicePath, RegisterProtocolNotify, Connect/DisconnectController.
void Install(EFI_BOOT_SERVICES* bs);
void Reset();
bool IsHandle(EFI_HANDLE handle);
}  // namespace handles

// ---- events, timers and TPL (Events.cpp) -------------------------------------------------------
namespace events {
// CreateEvent(Ex), SetTimer, WaitForEvent, SignalEvent, CloseEvent, CheckEvent, RaiseTPL,
// RestoreTPL, Stall, GetNextMonotonicCount, SetWatchdogTimer.
void Install(EFI_BOOT_SERVICES* bs);
void Reset();
// Runs due timers and queued notifications above the current TPL, in TPL order.
void Dispatch();
// A dispatch now would run nothing: no outside step, no timer due or firing at every dispatch, no
// notification queued above the TPL. An entry then skips its dispatch (its fast path).
bool NothingDue();
// Called by CpuPause: lets one step pass (the entries' back-off rule, up to 1 s; the real clock
// sleeps it, at most 1 ms) and dispatches.
void Pause();
// Something outside the machine (the input script) takes its step at every dispatch point below
// TPL_HIGH_LEVEL, as an interrupt would, with the TPL raised to TPL_HIGH_LEVEL while it runs.
// Null clears it; every boot starts without one.
void SetExternalStep(void (*step)(void* context), void* context);
// The step set now (null when none), so that a second outside party can chain to it.
void GetExternalStep(void (**step)(void* context), void** context);
// The graphical runtime's pass bound, on the virtual clock: its loops read the time-stamp counter
// and poll the keyboard and the pointer once a pass, and its timers are due by the counter, so
// time moves at most 5 ms from one such read to the next (no step passes the bound, as none passes
// a timer's deadline). A counter read or a pointer poll arms the bound (Arm); a keyboard poll only
// moves an armed one on, so that the POST screen's key polling keeps its own pace. The bound
// lapses 5 ms after the last read.
constexpr uint64_t kPassBound = 50'000;  // 5 ms
void BoundPass(bool arm);
// Signals every event of a group (ready-to-boot, exit-boot-services ...).
void SignalGroup(const EFI_GUID& group);
// The network's pump (its devices' interrupt): runs at every dispatch point below TPL_HIGH_LEVEL,
// before the due timers, with the TPL raised to TPL_HIGH_LEVEL. Null clears it; every boot starts
// without one.
void SetDevicePump(void (*pump)());
// The next timer deadline, or UINT64_MAX.
uint64_t NextDeadline();
// The tick at which an armed timer event fires next; false for an event that is not an armed
// timer (or no event), for a front end that shows a countdown.
bool TimerDeadline(EFI_EVENT event, uint64_t* tick);
// Something outside the timers (the input script) may also wake a waiter at a given tick.
void SetExternalDeadline(uint64_t tick);  // UINT64_MAX clears it
EFI_TPL CurrentTpl();
// ExitBootServices: timers and notifications stop for good (dispatching does nothing), and an
// outermost service entry asks exitboot::CheckCall first. Resume undoes it for the teardown of a
// boot that has ended.
void EndBootServices();
void ResumeBootServices();
bool BootServicesEnded();
}  // namespace events

// ---- the end of boot services (core/ExitBootServices.cpp) ----------------------------------------
// ExitBootServices as the standard has it: a valid image handle and the map key of the current
// memory map (else EFI_INVALID_PARAMETER and nothing changes); then the EXIT_BOOT_SERVICES group's
// notifications run, timers and events stop, variables without runtime access are gone, and the
// system table loses its boot services and consoles (its CRC taken again). A boot service called
// afterwards (an outermost entry other than a runtime service or the HAL) is logged as
// "service.afterExit" and ends the boot.
namespace exitboot {
void Install(EFI_BOOT_SERVICES* bs);
void Reset();
bool Ended();
// RunBoot calls it when a boot that ended boot services is over: the tables, dispatching and
// every variable come back, so that the simulator's own teardown of the boot (the driver's
// Unload, the screen dump) runs as before.
void RestoreForTeardown();
// From ServiceEntry, for an outermost call after the end: returns for runtime services and the
// HAL, ends the boot for anything else.
void CheckCall(const char* name);
}  // namespace exitboot

// ---- misc boot services (Misc.cpp) -------------------------------------------------------------
namespace misc {
// CalculateCrc32, InstallConfigurationTable, the HOB list, the status-code protocol.
void Install(EFI_BOOT_SERVICES* bs, EFI_SYSTEM_TABLE* st);
void Reset();
uint32_t Crc32(const void* data, size_t size);
// HOB list content for the next boot (boot mode and capsules), set before PlatformStart; that
// boot takes them, and the one after it starts with the defaults again.
struct HobSettings {
  uint32_t bootMode = 0;  // BOOT_WITH_FULL_CONFIGURATION
  std::vector<std::vector<uint8_t>> capsules;
};
HobSettings& Hobs();
// The bytes from `address` to the end of the capsule of this boot's HOB list that holds it.
bool CapsuleExtent(const void* address, size_t* bytes);
}  // namespace misc

// ---- variables (variables/VariableStore.cpp) ---------------------------------------------------
namespace variables {
void Install(EFI_RUNTIME_SERVICES* rs);  // GetVariable, GetNextVariableName, SetVariable, QueryVariableInfo
// Keeps the non-volatile variables of the last boot; damaged entries, and entries past
// SetVariable's limits, are dropped and the damaged file is copied to variables.json.damaged-N.
void Load(const std::string& stateDir);
void Save(const std::string& stateDir);  // variables.json, written atomically
void Reset();
// After ExitBootServices: variables without runtime access are gone for GetVariable,
// GetNextVariableName and SetVariable, and only runtime access may be asked for.
void SetRuntimeOnly(bool runtimeOnly);
}  // namespace variables

// ---- time and reset (variables/Runtime.cpp) ----------------------------------------------------
namespace runtime {
void Install(EFI_RUNTIME_SERVICES* rs);  // Get/SetTime, Get/SetWakeupTime, ResetSystem, the rest
void Reset();
// Ends the boot as a reset would (ResetSystem, or a write to the reset port): records the reset in
// the event log, writes the variable store, then leaves the boot through EndBoot.
[[noreturn]] void ResetMachine(EFI_RESET_TYPE type, EFI_STATUS status, const char* source);
}  // namespace runtime

// ---- simulated chipset behind the HAL (chipset/Chipset.cpp) ------------------------------------
namespace chipset {
void Reset();
}  // namespace chipset

}  // namespace hosted
