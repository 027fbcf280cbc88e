// Placeholder: the handles module owner replaces this file.
#include "platform/core/Services.h"
namespace hosted::handles {
void Install(EFI_BOOT_SERVICES*) {}
void Reset() {}
bool IsHandle(EFI_HANDLE) { return false; }
}  // namespace hosted::handles
