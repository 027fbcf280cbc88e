// The widget library as a whole: its teardown.
#pragma once

#include "uefi/UefiBase.h"

// The driver's teardown, after the control tree is gone (the widgets' timer registrations and
// animations went with their widgets): every global of the library back to its load-time value.
VOID ResetWidgetLibraryState();
