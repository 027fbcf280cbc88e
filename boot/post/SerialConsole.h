// The serial console: the text output of a terminal on a serial port (a Simple Text Output whose
// device path holds a UART node), apart from the console splitter's output that the screen shows
// too. Lines for whoever watches the port, such as why a boot option did not start.
#pragma once

#include "uefi/UefiBase.h"

// Writes Text as a line of its own on every serial console (a line end first when the cursor is
// not at a line's start). Nothing when the machine has none.
VOID WriteSerialConsoleLine(const CHAR16* Text);
