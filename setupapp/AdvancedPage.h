// The advanced page: the top bar, the form tabs and the form pages of the forms model. Until it
// lands (the advanced page and form item lists), its operations are stubs: no page is built, so
// nothing is found and nothing is shown.
#pragma once

#include "SetupDataLayout.h"
#include "UiElementNode.h"
#include "uefi/UefiBase.h"

// The record of an option button (role 0x10005): the question's prompt, the form of its page, the
// option index (or the option count of a single button) and the engine control.
struct OptionButtonPayload {
  UINT16 PromptStringId;
  UINT16 FormId;
  UINT8 OptionIndex;
  SetupControlRecord* Control;
};

// Builds the advanced page into SetupSession.AdvancedPage. Stub: nothing is built (EFI_UNSUPPORTED).
EFI_STATUS BuildAdvancedPage();
// The favourites a fresh "MyFav" starts with. Stub: none.
VOID SetDefaultFavorites();
// The form page node of a form id on the advanced page. Stub: null.
UiElementNode* FindFormPageByFormId(UINT16 FormId);
// Hides every form page of the advanced page. Stub: there are none.
VOID HideAllFormPages();
// Focuses the top-bar item of a form. Stub: there is no top bar.
VOID FocusTopMenuItem(UINT16 FormId);
