// The disk-password seam and its neutral members.
#include "textui/DiskPasswordSeam.h"

namespace {

EFI_STATUS NotADiskPassword(const UINT8*, const CHAR16*, BOOLEAN) { return EFI_UNSUPPORTED; }
VOID NoSecurityState() {}

constexpr DiskPasswordOperations kNeutral = {NotADiskPassword, NoSecurityState};

}  // namespace

DiskPasswordOperations DiskPasswordSeam = kNeutral;

VOID ResetDiskPasswordSeam() { DiskPasswordSeam = kNeutral; }
