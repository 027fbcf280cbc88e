// The engine's cleanup.
#include "engine/session/EngineCleanup.h"

#include "EngineServices.h"
#include "engine/hii/HiiStrings.h"
#include "engine/ifr/IfrExpression.h"
#include "engine/ifr/IfrParser.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/session/Callbacks.h"
#include "engine/session/SessionSeams.h"
#include "engine/values/VariableCache.h"
#include "uefi/Protocol/SimpleTextOut.h"

EFI_STATUS CleanupSetupEngine(EFI_STATUS Status) {
  // The text pages' controls point into the forms model freed below.
  SessionSeams.DestroyTextPages();
  CloseRefreshEvents(nullptr);
  RunCallbacksForAllControls(kCallbackSelectFormClose);
  // The cache entries of the password variables are wiped on the way.
  FreeVariableCaches();
  FreeParsedTables();
  FreeInitialParseState();
  FreeExpressionEngine();
  FreeGlyphWidthCache();

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut =
      PlatformServices.SystemTable != nullptr ? PlatformServices.SystemTable->ConOut : nullptr;
  if (conOut != nullptr) {
    conOut->Reset(conOut, FALSE);
    conOut->ClearScreen(conOut);
    conOut->EnableCursor(conOut, FALSE);
  }
  return Status;
}
