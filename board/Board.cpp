#include "board/Board.h"

#include <cstring>

#include "platform/variables/VariableStore.h"
#include "uefi/Guids.h"

namespace board {
namespace {

// The languages this board's firmware offers, in menu order.
constexpr char kPlatformLangCodes[] = "en-US;fr-FR;de-DE;es-ES;it-IT;pt-BR;ru-RU;zh-Hans;ja-JP";
constexpr char kDefaultPlatformLang[] = "en-US";

void SeedLanguages() {
  using hosted::variables::Find;
  using hosted::variables::Seed;
  // The firmware publishes its language list afresh at every boot; the chosen language is kept.
  Seed(gEfiGlobalVariableGuid, u"PlatformLangCodes", EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
       kPlatformLangCodes, sizeof kPlatformLangCodes);
  if (!Find(gEfiGlobalVariableGuid, u"PlatformLang")) {
    Seed(gEfiGlobalVariableGuid, u"PlatformLang",
         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
         kDefaultPlatformLang, sizeof kDefaultPlatformLang);
  }
}

}  // namespace

bool InstallBoard(const std::string& name, BoardInstance* instance) {
  *instance = {};
  if (name != "demo") return false;
  SeedLanguages();
  return true;
}

}  // namespace board
