#include "setupapp/AdvancedPage.h"

EFI_STATUS BuildAdvancedPage() { return EFI_UNSUPPORTED; }
VOID SetDefaultFavorites() {}
UiElementNode* FindFormPageByFormId(UINT16 FormId) { return nullptr; }
VOID HideAllFormPages() {}
VOID FocusTopMenuItem(UINT16 FormId) {}
