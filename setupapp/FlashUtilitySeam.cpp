#include "setupapp/FlashUtilitySeam.h"

namespace {

EFI_STATUS EFIAPI NoFlashUtility(UINTN First, UINTN Second, UINTN Third) { return EFI_NOT_FOUND; }
VOID EFIAPI NoFlashPages() {}

}  // namespace

FlashUtilityOperations FlashUtility = {NoFlashUtility, NoFlashPages};

VOID ResetFlashUtilitySeam() { FlashUtility = {NoFlashUtility, NoFlashPages}; }
