// The drain of queued HII package notifications as the graphical main loop does it between two of
// its passes (DrainPackageNotifications of the event manager), for tests that apply notifications
// without running the loop.
#pragma once

namespace drain {

// One drain; call it inside the boot (hosted::RunBoot), where the main loop would run.
void DrainPackageNotifications();

}  // namespace drain
