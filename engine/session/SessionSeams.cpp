// The session seams' table and its neutral members.
#include "engine/session/SessionSeams.h"

namespace {

UINT8 NoMessageBox(const MessageRecord*, UINT8) { return kMessageBoxFailed; }
BOOLEAN NoTextApplication() { return FALSE; }
VOID DoNothing() {}

constexpr SessionSeamOperations kNeutral = {NoMessageBox, NoTextApplication, DoNothing,
                                            DoNothing,    DoNothing,         DoNothing};

}  // namespace

SessionSeamOperations SessionSeams = kNeutral;

VOID ResetSessionSeams() { SessionSeams = kNeutral; }
