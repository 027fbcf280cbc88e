// How the platform's modules meet. Each module fills its members of the service tables and
// exposes what other modules need of it; PlatformStart calls them in the order below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/UefiSpec.h"

namespace hosted {

// ---- clock (Clock.cpp) -------------------------------------------------------------------------
// One clock for the whole platform, in 100-ns ticks since the start of the boot. The virtual clock
// moves only when the driver waits or polls; the real one follows the host's monotonic time.
namespace clock {
void Start(bool real);
bool IsVirtual();
uint64_t Now();
// Virtual clock: moves forward by ticks. Real clock: sleeps that long.
void Advance(uint64_t ticks);
// Virtual clock: moves forward to the tick (never back). Real clock: sleeps until then.
void AdvanceTo(uint64_t tick);
// Frequency of the time-stamp counter that AsmReadTsc reports.
constexpr uint64_t kTscHz = 2'000'000'000ULL;
}  // namespace clock

// ---- pool memory (Pool.cpp) --------------------------------------------------------------------
namespace pool {
void Install(EFI_BOOT_SERVICES* bs);  // AllocatePool, FreePool, AllocatePages, FreePages, CopyMem, SetMem
size_t LiveBlocks();
size_t LiveBytes();
std::string LeakReport();  // one line per live block size, empty when nothing is live
void Reset();              // forgets every block (the memory of a finished boot)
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
// Called by CpuPause: lets a little time pass and dispatches.
void Pause();
// Signals every event of a group (ready-to-boot, exit-boot-services ...).
void SignalGroup(const EFI_GUID& group);
// The next timer deadline, or UINT64_MAX.
uint64_t NextDeadline();
// Something outside the timers (the input script) may also wake a waiter at a given tick.
void SetExternalDeadline(uint64_t tick);  // UINT64_MAX clears it
EFI_TPL CurrentTpl();
}  // namespace events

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
}  // namespace misc

// ---- variables (variables/VariableStore.cpp) ---------------------------------------------------
namespace variables {
void Install(EFI_RUNTIME_SERVICES* rs);  // GetVariable, GetNextVariableName, SetVariable, QueryVariableInfo
void Load(const std::string& stateDir);  // keeps the non-volatile variables of the last boot
void Save(const std::string& stateDir);  // variables.json, written atomically
void Reset();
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
