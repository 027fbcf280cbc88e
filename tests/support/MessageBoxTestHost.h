// What the tests of the message boxes and popup lists add to the text test host: the driver's own
// strings, a string package of another driver, and a look at the screen each time a key is
// mapped to an action (that is, while a modal box is up and reads its keys).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

namespace msgboxhost {

// Registers the build's driver string package list as DriverHiiHandle, in English.
void InstallDriverStrings();
// Registers en-US strings of another driver; returns its package list handle.
EFI_HII_HANDLE InstallStrings(const std::map<EFI_STRING_ID, std::u16string>& strings);

// From now on every key mapped to an action first records the text grid.
void WatchScreenAtKeys();
// The text grids recorded so far, one per key.
const std::vector<std::string>& ScreensAtKeys();

// The row of a text grid (rows split at LF).
std::string GridRow(const std::string& grid, unsigned row);
// The grid rows holding Needle, in order.
std::vector<unsigned> RowsWith(const std::string& grid, const std::string& needle);

}  // namespace msgboxhost
