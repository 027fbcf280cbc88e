#include "setupapp/FlashUtilitySeam.h"

namespace {

EFI_STATUS EFIAPI NoFlashUtility(UINTN First, UINTN Second, UINTN Third) { return EFI_NOT_FOUND; }

}  // namespace

FlashUtilityOperations FlashUtility = {NoFlashUtility};

VOID ResetFlashUtilitySeam() { FlashUtility = {NoFlashUtility}; }
