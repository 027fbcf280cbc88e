// Placeholder: the events module owner replaces this file.
#include "platform/core/Services.h"
namespace hosted::events {
void Install(EFI_BOOT_SERVICES*) {}
void Reset() {}
void Dispatch() {}
void Pause() {}
void SignalGroup(const EFI_GUID&) {}
uint64_t NextDeadline() { return UINT64_MAX; }
void SetExternalDeadline(uint64_t) {}
EFI_TPL CurrentTpl() { return TPL_APPLICATION; }
}  // namespace hosted::events
