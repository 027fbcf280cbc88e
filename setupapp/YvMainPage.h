// The YV main page: the overview of readings, fans and boot priority. Until it lands (the YV main
// page), its operations are stubs.
#pragma once

#include "uefi/UefiBase.h"

// Builds the page into SetupSession.YvMainPage. Stub: nothing is built (EFI_UNSUPPORTED).
EFI_STATUS BuildYvMainPage();
// Shows the YV main page in place of the advanced page. Stub: the advanced page stays.
VOID SwitchToYvMode(UINTN Animate);
// Writes the boot priority as the YV page's rows order it (F10 and a save). Stub: there are no
// rows, nothing is written.
VOID WriteBootOrderFromYvPage();
