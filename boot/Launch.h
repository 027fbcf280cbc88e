// Launching boot options: by number, a file path on every file system, a file of the firmware
// volumes, and the legacy BIOS that boots BBS devices. The launch layer provides these; until then
// the stand-ins in Launch.cpp give the answers of a machine where nothing can be launched.
#pragma once

#include "uefi/Protocol/LegacyBios.h"
#include "uefi/UefiSpec.h"

// Boots option Number of the boot list: "BootCurrent" while it runs, the BBS priorities from
// OrderEntry (the "BootOrder" entries from this one on, EntryCount of them, or null), then the
// launch. EFI_NOT_FOUND when the list has no such option, else the launch status. The launch
// layer provides this; until then every option is EFI_NOT_FOUND.
EFI_STATUS BootOptionByNumber(UINT16 Number, UINT16* OrderEntry, UINTN EntryCount);
// Launches FilePath (text) on each file system in turn until one launch succeeds; EFI_UNSUPPORTED
// when nothing could be tried. The launch layer provides this; until then nothing can be tried.
EFI_STATUS BootFilePath(const CHAR16* FilePath);
// The same over the firmware volumes for the file FileGuid. The launch layer provides this; until
// then nothing can be tried.
EFI_STATUS BootFirmwareFile(const EFI_GUID* FileGuid);

// The legacy BIOS protocol once located; null until then.
extern EFI_LEGACY_BIOS_PROTOCOL* LegacyBios;
// Locates the legacy BIOS protocol once (EFI_SUCCESS while LegacyBios is set). The launch layer
// provides this; until then a plain look-up stands in.
EFI_STATUS LocateLegacyBios();
// Forgets the located protocol (the driver's teardown).
VOID ResetLaunchState();
