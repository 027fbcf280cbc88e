/*
 * Answers the option button queries with no reading, clearing a non-null output first so callers
 * find null or zero.
 */
#include "setupapp/BoardInformation.h"

VOID InitBoardInformation() {}

EFI_STATUS GetOptionButtonText(UINT16 PromptStringId, UINT32 OptionIndex, CHAR16** Text) {
  if (Text != nullptr) *Text = nullptr;
  return EFI_NOT_FOUND;
}

BOOLEAN GetOptionButtonCount(UINT16 PromptStringId, UINT32* Count) {
  (void)PromptStringId;
  if (Count != nullptr) *Count = 0;
  return FALSE;
}

VOID SaveOcBaseline() {}
