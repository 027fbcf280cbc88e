// ExitBootServices and what is left of the machine after it (see Services.h).
#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Handles.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

namespace hosted::exitboot {
namespace {

// What the system table had before ExitBootServices took it away.
struct Saved {
  EFI_HANDLE consoleInHandle = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = nullptr;
  EFI_HANDLE consoleOutHandle = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = nullptr;
  EFI_HANDLE standardErrorHandle = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* stdErr = nullptr;
  EFI_BOOT_SERVICES* bootServices = nullptr;
};

// The saved pointers mean something only while ended is true; both are set by ExitBootServices and
// read by RestoreForTeardown.
struct ExitState {
  bool ended = false;
  Saved saved;
};

ExitState& State() {
  static ExitState state;
  return state;
}

// Callable once boot services are gone: the runtime services, the status-code runtime protocol
// and the HAL.
constexpr const char* kRuntimeNames[] = {
    "GetTime",
    "SetTime",
    "GetWakeupTime",
    "SetWakeupTime",
    "SetVirtualAddressMap",
    "ConvertPointer",
    "GetVariable",
    "GetNextVariableName",
    "SetVariable",
    "GetNextHighMonotonicCount",
    "ResetSystem",
    "UpdateCapsule",
    "QueryCapsuleCapabilities",
    "QueryVariableInfo",
};

// The first list matches by prefix and the second by whole name, case included: "MmioRead32"
// passes through "Mmio", while "GetTimer" fails because it only begins like "GetTime".
bool CallableAfterEnd(const char* name) {
  for (const char* prefix : {"Io", "Mmio", "Asm", "StatusCode."})
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  for (const char* runtime : kRuntimeNames)
    if (std::strcmp(name, runtime) == 0) return true;
  return false;
}

void TakeTheSum(EFI_SYSTEM_TABLE* st) {
  // The checksum field lies inside the bytes being summed, so it has to be zero during the
  // calculation, as UEFI defines the header CRC.
  st->Hdr.CRC32 = 0;
  st->Hdr.CRC32 = misc::Crc32(st, sizeof(*st));
}

// Both refusals return before the group is signalled or the system table touched, so a caller with
// a stale key can fetch a new map and call again.
EFI_STATUS EFIAPI ExitBootServices(IN EFI_HANDLE ImageHandle, IN UINTN MapKey) {
  ServiceEntry entry("ExitBootServices", kActs);
  VOID* image = nullptr;
  // HandleProtocol succeeds even for an interface installed as NULL, hence the separate test of
  // image.
  if (!handles::IsHandle(ImageHandle) ||
      EFI_ERROR(BootServices()->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &image)) || !image) {
    LogEvent("exitBootServices").Hex("status", EFI_INVALID_PARAMETER).Str("why", "no image handle");
    return EFI_INVALID_PARAMETER;
  }
  // The key is compared once, ahead of the notifications, so memory they allocate or free cannot
  // fail this call.
  if (MapKey != pool::MapKey()) {
    LogEvent("exitBootServices").Hex("status", EFI_INVALID_PARAMETER).Str("why", "the map key is stale");
    return EFI_INVALID_PARAMETER;
  }
  // The group's notifications are the last code that may use boot services.
  events::SignalGroup(gEfiEventExitBootServicesGuid);
  events::EndBootServices();
  variables::SetRuntimeOnly(true);

  ExitState& s = State();
  EFI_SYSTEM_TABLE* st = SystemTable();
  // The values are matched by position, so their order must follow the members of Saved; two
  // swapped handles would still compile.
  s.saved = Saved{st->ConsoleInHandle,     st->ConIn,  st->ConsoleOutHandle, st->ConOut,
                  st->StandardErrorHandle, st->StdErr, st->BootServices};
  st->ConsoleInHandle = nullptr;
  st->ConIn = nullptr;
  st->ConsoleOutHandle = nullptr;
  st->ConOut = nullptr;
  st->StandardErrorHandle = nullptr;
  st->StdErr = nullptr;
  st->BootServices = nullptr;
  // The sum covers the whole table, so it is taken after the last pointer is cleared.
  TakeTheSum(st);
  s.ended = true;
  LogEvent("exitBootServices").Hex("status", EFI_SUCCESS).Num("handle", handles::Number(ImageHandle));
  return EFI_SUCCESS;
}

}  // namespace

void Install(EFI_BOOT_SERVICES* bs) { bs->ExitBootServices = ExitBootServices; }

// This discards the saved pointers without writing them back, and RestoreForTeardown then does
// nothing, so a restore has to come first.
void Reset() { State() = ExitState(); }

bool Ended() { return State().ended; }

// Undoes the exit in the system table, events and variables; without an exit, or when called
// twice, it returns at once.
void RestoreForTeardown() {
  ExitState& s = State();
  if (!s.ended) return;
  EFI_SYSTEM_TABLE* st = SystemTable();
  st->ConsoleInHandle = s.saved.consoleInHandle;
  st->ConIn = s.saved.conIn;
  st->ConsoleOutHandle = s.saved.consoleOutHandle;
  st->ConOut = s.saved.conOut;
  st->StandardErrorHandle = s.saved.standardErrorHandle;
  st->StdErr = s.saved.stdErr;
  st->BootServices = s.saved.bootServices;
  TakeTheSum(st);
  events::ResumeBootServices();
  variables::SetRuntimeOnly(false);
  s.ended = false;
}

// It does not look at ended itself: a name outside the lists, such as "AllocatePool", ends the
// boot whenever it is passed.
void CheckCall(const char* name) {
  if (CallableAfterEnd(name)) return;
  LogEvent("service.afterExit").Str("name", name);
  BootEnd end;
  end.kind = BootEnd::Returned;
  end.detail = std::string("boot service ") + name + " called after ExitBootServices";
  EndBoot(end);
}

}  // namespace hosted::exitboot
