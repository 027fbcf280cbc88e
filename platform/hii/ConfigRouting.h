// HII configuration routing, Device Path To Text and Unicode Collation of the hosted platform,
// installed together on one handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "uefi/DevicePath.h"
#include "uefi/Protocol/DevicePathToText.h"
#include "uefi/Protocol/HiiConfigRouting.h"
#include "uefi/Protocol/UnicodeCollation.h"

namespace hosted::config {

// Installs Config Routing, Device Path To Text, Unicode Collation 2 ("en") and the first
// Unicode Collation ("eng") on a new handle. Needs the pool and the protocol database.
void Install();
void Reset();

EFI_HANDLE Handle();
const EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing();
const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL* DevicePathText();
EFI_UNICODE_COLLATION_PROTOCOL* Collation2();
EFI_UNICODE_COLLATION_PROTOCOL* Collation();
// The collation's case folding of one character, for other case-insensitive names (files).
CHAR16 FoldToUpper(CHAR16 c);

// ---- device paths ------------------------------------------------------------------------------

// Bytes of the path up to and including its end-entire node; 0 when a node is shorter than 4
// bytes or no end node lies within maxSize.
size_t DevicePathSize(const void* path, size_t maxSize);
// Text of a path or a node that lies within maxSize bytes; nothing is read past them. A node that
// does not fit ends the text.
std::u16string DevicePathToText(const void* path, size_t maxSize, bool displayOnly, bool allowShortcuts);
std::u16string DeviceNodeToText(const void* node, size_t maxSize, bool displayOnly, bool allowShortcuts);

// ---- configuration strings ---------------------------------------------------------------------

// Lower-case hex of bytes in memory order (GUID= and PATH= values).
std::u16string HexOfBytes(const void* data, size_t size);
// "GUID=...&NAME=...&PATH=..." of a storage; name null leaves NAME= empty.
std::u16string ConfigHeader(const EFI_GUID& guid, const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* path);

}  // namespace hosted::config
