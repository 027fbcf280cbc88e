/*
 * Tears down the text front end's global state through one reset call per module, the application
 * first and the screen last, then nulls the application pointer, which is cleared here without
 * being freed.
 */
#include "textui/TextUiState.h"

#include "textui/TextApplication.h"
#include "textui/TextDraw.h"
#include "textui/TextExitSeam.h"
#include "textui/TextFormControl.h"
#include "textui/TextFrontEndStubs.h"
#include "textui/TextMessageBox.h"
#include "textui/TextOrderedListControl.h"
#include "textui/TextPopupEdit.h"
#include "textui/TextScreen.h"
#include "textui/TextStringControl.h"

VOID ResetTextUiState() {
  ResetTextApplicationState();
  ResetTextLayoutState();
  ResetOrderedListState();
  ResetTextExitActions();
  ResetMessageBoxState();
  ResetStringControlState();
  ResetPopupEditState();
  ResetPostAreaState();
  ResetTextScreenState();
  TextApplicationInstance = nullptr;
}
