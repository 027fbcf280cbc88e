// What the engine's session code (the Form Browser2, the exit actions, the setup utility and the
// engine's cleanup) asks of the floors above it. The text front end and the boot manager fill
// these members at driver start; until then each is a neutral default: no box can be shown (the
// confirming callers take that as No), no text application runs, and the console and POST-key
// steps do nothing.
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
};

extern SessionSeamOperations SessionSeams;

// Every member back to its neutral default (the driver's teardown).
VOID ResetSessionSeams();
