// What the engine's session code (the Form Browser2, the exit actions, the setup utility and the
// engine's cleanup) asks of the floors above it. The text front end and the boot manager fill
// these members at driver start, and the firmware update its volume list; until then each is a
// neutral default: no box can be shown (the confirming callers take that as No), no text
// application runs, the console and POST-key steps do nothing and no volume is listed.
#pragma once

#include "engine/session/Confirmations.h"
#include "uefi/UefiBase.h"

struct SessionSeamOperations {
  // ---- the text front end
  // Shows Record in a box of BoxType modally and returns the chosen button; kMessageBoxFailed
  // when no box could be shown.
  UINT8 (*ShowMessageRecord)(const MessageRecord* Record, UINT8 BoxType);
  // Whether a text application is running (SendForm refuses to nest in it).
  BOOLEAN (*TextApplicationRunning)();
  // Frees the text pages, whose controls point into the forms model the cleanup frees.
  VOID (*DestroyTextPages)();

  // ---- the boot manager
  // The consoles found before SendForm shows anything (the POST screen's discovery).
  VOID (*PrepareConsoles)();
  // The version strings of the POST screen brought up to date for the setup's title.
  VOID (*UpdateVersionStrings)();
  // The POST-key timer stopped before the setup takes the keyboard.
  VOID (*StopPostKeyTimer)();

  // ---- the firmware update
  // The file-system volumes listed (BuildVolumeList) and their count; EFI_UNSUPPORTED when none
  // can be listed. The neutral member lists nothing and answers EFI_UNSUPPORTED.
  EFI_STATUS (*BuildVolumeList)(UINT64* VolumeCount);
  // The list released (FreeVolumeList).
  EFI_STATUS (*FreeVolumeList)();
};

extern SessionSeamOperations SessionSeams;

// Every member back to its neutral default (the driver's teardown).
VOID ResetSessionSeams();
