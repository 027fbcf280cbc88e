#include "textui/TextUiState.h"

#include "textui/TextApplication.h"
#include "textui/TextDraw.h"
#include "textui/TextExitSeam.h"
#include "textui/TextFormControls.h"
#include "textui/TextFrontEndStubs.h"
#include "textui/TextMessageBox.h"
#include "textui/TextPopupEdit.h"
#include "textui/TextScreen.h"
#include "textui/TextStringControl.h"

VOID ResetTextUiState() {
  DestroyTextApplication();
  ResetTextLayoutState();
  ResetTextExitActions();
  FrameLayout = FrameLayout80x24;
  ResetMessageBoxState();
  ResetStringControlState();
  ResetPopupEditState();
  ResetPostAreaState();
  ResetTextScreenState();
  TextApplicationInstance = nullptr;
}
