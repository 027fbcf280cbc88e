// Lines of the loader's and the probe's serial report, written through the console, which the
// test machine's firmware copies to its serial port. Each line stays shorter than the console's 80
// columns, so that no terminal wraps it.
#pragma once

#include "uefi/UefiSpec.h"

namespace report {

// Where the lines go; nothing is written before this is called.
VOID Begin(EFI_SYSTEM_TABLE* SystemTable);

// One line from a format: %s a CHAR16 string, %a a CHAR8 string, %u a UINT64 in decimal, %x a
// UINT64 in hexadecimal, %g an EFI_GUID pointer, %% a percent sign. Numbers are passed as UINT64.
VOID Line(const CHAR16* Format, ...);

// The same on the serial port alone (Serial I/O), beside the console, so that it stays off the
// screen a test is looking at.
VOID SerialLine(const CHAR16* Format, ...);

}  // namespace report
