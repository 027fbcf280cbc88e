// The drain of queued HII package notifications as the graphical main loop does it between two of
// its passes, for tests until that loop exists: unless a driver callback of the engine runs while
// the drain guard is set, the queue is coalesced and each node from the oldest on applied by its
// type, then the busy flag is cleared.
#pragma once

namespace drain {

// One drain; call it inside the boot (hosted::RunBoot), where the main loop would run.
void DrainPackageNotifications();

}  // namespace drain
