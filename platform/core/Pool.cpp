// Placeholder: the pool module owner replaces this file.
#include "platform/core/Services.h"
namespace hosted::pool {
void Install(EFI_BOOT_SERVICES*) {}
size_t LiveBlocks() { return 0; }
size_t LiveBytes() { return 0; }
std::string LeakReport() { return {}; }
void Reset() {}
}  // namespace hosted::pool
