#include "textui/TextUiState.h"

#include "textui/TextDraw.h"
#include "textui/TextFrontEndStubs.h"
#include "textui/TextMessageBox.h"
#include "textui/TextPopupEdit.h"
#include "textui/TextScreen.h"
#include "textui/TextStringControl.h"

VOID ResetTextUiState() {
  ResetMessageBoxState();
  ResetStringControlState();
  ResetPopupEditState();
  ResetPostAreaState();
  ResetTextScreenState();
  TextApplicationInstance = nullptr;
}
