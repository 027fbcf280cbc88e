/*
 * Connects controllers until the handle count settles, then passes control to the boot manager.
 * The connect comes first because drivers started by it may add handles that need connecting in
 * turn. Its handle count goes into the result even when no boot manager is found.
 */
#include "sim/BootDeviceSelection.h"

#include <vector>

#include "PostManagerProtocol.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"

namespace sim {
namespace {

// Bounds the walk should the handle count keep changing.
constexpr int kMaxPasses = 8;

// Copies the handles out so the pool buffer can be freed here; a failed lookup gives an empty
// list.
std::vector<EFI_HANDLE> EveryHandle() {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  UINTN count = 0;
  EFI_HANDLE* buffer = nullptr;
  std::vector<EFI_HANDLE> handles;
  if (bs->LocateHandleBuffer(::AllHandles, nullptr, nullptr, &count, &buffer) == EFI_SUCCESS) {
    handles.assign(buffer, buffer + count);
    bs->FreePool(buffer);
  }
  return handles;
}

}  // namespace

size_t ConnectAllControllers() {
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  std::vector<EFI_HANDLE> handles = EveryHandle();
  int passes = 0;
  // With 10 handles growing to 14 in pass one and staying at 14 in pass two, the loop ends with
  // passes at 2. An empty list makes no pass.
  for (size_t before = 0; passes < kMaxPasses && handles.size() != before;) {
    before = handles.size();
    ++passes;
    // A handle a start removed answers EFI_INVALID_PARAMETER; a controller no driver takes,
    // EFI_NOT_FOUND. Neither stops the walk.
    for (EFI_HANDLE h : handles) bs->ConnectController(h, nullptr, nullptr, TRUE);
    handles = EveryHandle();
  }
  hosted::LogEvent("bds.connect").Num("passes", passes).Num("handles", static_cast<int64_t>(handles.size()));
  return handles.size();
}

BootDeviceSelection RunBootDeviceSelection() {
  BootDeviceSelection result;
  result.handles = ConnectAllControllers();
  VOID* iface = nullptr;
  if (EFI_ERROR(hosted::BootServices()->LocateProtocol(&gPostManagerProtocolGuid, nullptr, &iface)) ||
      iface == nullptr) {
    hosted::LogEvent("bds.boot-manager").Bool("found", false);
    return result;
  }
  result.bootManager = true;
  auto* postManager = static_cast<PostManagerProtocol*>(iface);
  hosted::LogEvent("bds.boot-manager").Bool("found", true);
  result.status = postManager->RunBootManager();
  hosted::LogEvent("bds.boot-manager.return").Hex("status", result.status);
  return result;
}

}  // namespace sim
