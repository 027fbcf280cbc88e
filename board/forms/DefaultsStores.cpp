/*
 * Builds two variables that hold defaults, one per default id, from the main formset's default
 * bytes and a password record made here. SeedDefaultsStores calls BuildDefaultsStore once for each
 * id and hands the result to the variable seeding.
 */
#include "board/forms/DefaultsStores.h"

#include "SetupGuids.h"
#include "board/forms/FormDrivers.h"
#include "platform/variables/VariableStore.h"
#include "tools/lib/NvarStoreBuilder.h"

namespace board::forms {

std::vector<uint8_t> PasswordRecordDefaults() {
  std::vector<uint8_t> record(kPasswordVariableSize, 0);
  record[kQuietBootOffset] = kQuietBootDefault;
  return record;
}

std::vector<uint8_t> BuildDefaultsStore(EFI_DEFAULT_ID defaultId) {
  std::vector<uint8_t> setup;
  if (defaultId == kDefaultStandard) {
    setup = SetupStandardDefaults();
  } else if (defaultId == kDefaultManufacturing) {
    setup = SetupManufacturingDefaults();
  } else {
    return {};
  }
  // The password record is the same for both ids; just the "Setup" bytes differ.
  return tools::BuildNvarStore({{gSetupVariableGuid, kSetupVariableName, setup},
                                {gPasswordVariableGuid, u"QAVKROSetup", PasswordRecordDefaults()}});
}

void SeedDefaultsStores() {
  // There is no runtime access, so both stores are out of reach after ExitBootServices.
  constexpr uint32_t attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  hosted::variables::Seed(gDefaultsStoreVariableGuid, kStandardDefaultsStoreName, attributes,
                          BuildDefaultsStore(kDefaultStandard));
  hosted::variables::Seed(gDefaultsStoreVariableGuid, kManufacturingDefaultsStoreName, attributes,
                          BuildDefaultsStore(kDefaultManufacturing));
}

}  // namespace board::forms
