// Stand-ins of the launch layer until it lands.
#include "boot/Launch.h"

#include "EngineServices.h"

EFI_LEGACY_BIOS_PROTOCOL* LegacyBios = nullptr;

// The launch layer provides this.
EFI_STATUS BootOptionByNumber(UINT16 Number, UINT16* OrderEntry, UINTN EntryCount) { return EFI_NOT_FOUND; }

// The launch layer provides this.
EFI_STATUS BootFilePath(const CHAR16* FilePath) { return EFI_UNSUPPORTED; }

// The launch layer provides this.
EFI_STATUS BootFirmwareFile(const EFI_GUID* FileGuid) { return EFI_UNSUPPORTED; }

// The launch layer provides this.
EFI_STATUS LocateLegacyBios() {
  if (LegacyBios != nullptr) return EFI_SUCCESS;
  EFI_STATUS status = PlatformServices.BootServices->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr,
                                                                    reinterpret_cast<VOID**>(&LegacyBios));
  if (EFI_ERROR(status)) LegacyBios = nullptr;
  return status;
}

VOID ResetLaunchState() { LegacyBios = nullptr; }
