// The text pages' exit actions: the setup's own save walk and discard.
#include "textui/TextExitSeam.h"

#include "engine/session/ExitActions.h"

namespace {

// The pages ask before they call: the discard itself asks nothing more.
EFI_STATUS DiscardConfirmed() { return DiscardChanges(FALSE); }

}  // namespace

TextExitActionTable TextExitActions = {SaveAllSetupVariables, DiscardConfirmed};

VOID ResetTextExitActions() { TextExitActions = {SaveAllSetupVariables, DiscardConfirmed}; }
