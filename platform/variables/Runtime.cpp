// Placeholder: the variables module owner replaces this file.
#include "platform/core/Services.h"
namespace hosted::runtime {
void Install(EFI_RUNTIME_SERVICES*) {}
void Reset() {}
}  // namespace hosted::runtime
#include <cstdlib>
namespace hosted::runtime {
void ResetMachine(EFI_RESET_TYPE, EFI_STATUS, const char*) { std::abort(); }
}  // namespace hosted::runtime
