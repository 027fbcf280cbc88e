// The board information readings of the pages. Until they land (the board information readings),
// these are stubs with no readings.
#pragma once

#include "uefi/UefiBase.h"

// Reads the board's identity and readings for the pages. Stub: nothing is read.
VOID InitBoardInformation();
// The text of an option button (the prompt's option index) into a fresh *Text. Stub: none
// (EFI_NOT_FOUND, *Text null).
EFI_STATUS GetOptionButtonText(UINT16 PromptStringId, UINT32 OptionIndex, CHAR16** Text);
// Whether the board shows option buttons for a question's prompt, and how many (*Count). Stub: none
// (FALSE).
BOOLEAN GetOptionButtonCount(UINT16 PromptStringId, UINT32* Count);
// Keeps the overclocking bytes as loaded defaults leave them, for the tuning mode. Stub: nothing is
// kept.
VOID SaveOcBaseline();
