// Placeholder: the misc module owner replaces this file.
#include "platform/core/Services.h"
namespace hosted::misc {
void Install(EFI_BOOT_SERVICES*, EFI_SYSTEM_TABLE*) {}
void Reset() {}
uint32_t Crc32(const void*, size_t) { return 0; }
HobSettings& Hobs() { static HobSettings settings; return settings; }
}  // namespace hosted::misc
