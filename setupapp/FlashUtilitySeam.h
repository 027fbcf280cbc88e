// The seam through which the graphical setup opens the file-flash utility, which the firmware
// update (update/, a floor above) provides and puts in at the driver's start. Until then its member
// is neutral: no utility (EFI_NOT_FOUND), and the session goes on with the setup pages.
#pragma once

#include "uefi/UefiBase.h"

struct FlashUtilityOperations {
  // Runs the file-flash utility as a page of the running session; the three arguments are the
  // update's own (the session passes zeros).
  EFI_STATUS(EFIAPI* RunFlashUtility)(UINTN First, UINTN Second, UINTN Third);
  // The utility's pages and their widgets given back at the session's end, with the session's own
  // trees. Neutral: nothing.
  VOID(EFIAPI* ReleaseFlashUtility)();
};

extern FlashUtilityOperations FlashUtility;

// The neutral member back (the driver's teardown, and tests).
VOID ResetFlashUtilitySeam();
