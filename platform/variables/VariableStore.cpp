// Placeholder: the variables module owner replaces this file.
#include "platform/core/Services.h"
namespace hosted::variables {
void Install(EFI_RUNTIME_SERVICES*) {}
void Load(const std::string&) {}
void Save(const std::string&) {}
void Reset() {}
}  // namespace hosted::variables
