// The board's defaults stores, as its firmware build makes them from the main formset's defaults:
// "StdDefaults" and "MfgDefaults" (gDefaultsStoreVariableGuid), each an NVRAM record store with one
// record per varstore of the formset ("Setup" and the engine's password record "QAVKROSetup"),
// holding that store's defaults. No password has a default, so the password fields are zero; the
// quiet-boot mode's is the logo.
#pragma once

#include <cstdint>
#include <vector>

#include "uefi/HiiPackages.h"

namespace board::forms {

inline constexpr char16_t kStandardDefaultsStoreName[] = u"StdDefaults";
inline constexpr char16_t kManufacturingDefaultsStoreName[] = u"MfgDefaults";

// The password record's defaults: no passwords, the quiet-boot logo.
std::vector<uint8_t> PasswordRecordDefaults();

// The store of the standard (kDefaultStandard) or the manufacturing (kDefaultManufacturing)
// defaults; an empty vector for another default id.
std::vector<uint8_t> BuildDefaultsStore(EFI_DEFAULT_ID defaultId);

// Writes both stores into the running platform's variables (non-volatile, boot-service access),
// as the firmware publishes them from its image at every boot.
void SeedDefaultsStores();

}  // namespace board::forms
