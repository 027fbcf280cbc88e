// The session seams' table and its neutral members.
#include "engine/session/SessionSeams.h"

namespace {

// Supplies harmless answers for the session operations until their owners fill the table, and
// again after ResetSessionSeams.
UINT8 NoMessageBox(const MessageRecord*, UINT8) { return kMessageBoxFailed; }
BOOLEAN NoTextApplication() { return FALSE; }
VOID DoNothing() {}
EFI_STATUS NoVolumes(UINT64* VolumeCount) {
  if (VolumeCount != nullptr) *VolumeCount = 0;
  return EFI_UNSUPPORTED;
}
EFI_STATUS NothingToFree() { return EFI_SUCCESS; }

// Filled by position, so this order must follow the members of SessionSeamOperations; the
// DoNothing entries run from DestroyTextPages to StopPostKeyTimer.
constexpr SessionSeamOperations kNeutral = {NoMessageBox, NoTextApplication, DoNothing, DoNothing,
                                            DoNothing,    DoNothing,         NoVolumes, NothingToFree};

}  // namespace

SessionSeamOperations SessionSeams = kNeutral;

VOID ResetSessionSeams() { SessionSeams = kNeutral; }
