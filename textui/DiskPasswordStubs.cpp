// Stand-ins for the hard-disk password layer.
#include "textui/DiskPasswordStubs.h"

// the hard-disk password layer provides this
EFI_STATUS CheckDiskPasswordControl(const UINT8* Question, const CHAR16* Text, BOOLEAN Verify) { return EFI_NOT_FOUND; }

// the hard-disk password layer provides this
VOID StoreDiskSecurityState() {}

// the hard-disk password layer provides this
EFI_STATUS EFIAPI CheckDisksFrozen() { return EFI_SUCCESS; }
