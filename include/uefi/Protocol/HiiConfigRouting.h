// HII Configuration Routing: moves configuration strings between callers and the Config Access
// drivers that own the storage, and converts between request/response strings and byte blocks.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

// Every result string is pool memory that the caller releases with FreePool. Progress always
// points into the string the caller passed.
typedef EFI_STATUS(EFIAPI* EFI_HII_EXTRACT_CONFIG)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                   IN CONST EFI_STRING Request, OUT EFI_STRING* Progress,
                                                   OUT EFI_STRING* Results);
typedef EFI_STATUS(EFIAPI* EFI_HII_EXPORT_CONFIG)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                  OUT EFI_STRING* Results);
typedef EFI_STATUS(EFIAPI* EFI_HII_ROUTE_CONFIG)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                 IN CONST EFI_STRING Configuration, OUT EFI_STRING* Progress);
typedef EFI_STATUS(EFIAPI* EFI_HII_BLOCK_TO_CONFIG)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                    IN CONST EFI_STRING ConfigRequest, IN const UINT8* Block,
                                                    IN CONST UINTN BlockSize, OUT EFI_STRING* Config,
                                                    OUT EFI_STRING* Progress);
typedef EFI_STATUS(EFIAPI* EFI_HII_CONFIG_TO_BLOCK)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                    IN CONST EFI_STRING ConfigResp, IN OUT UINT8* Block,
                                                    IN OUT UINTN* BlockSize, OUT EFI_STRING* Progress);
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_ALT_CFG)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                IN CONST EFI_STRING ConfigResp, IN const EFI_GUID* Guid,
                                                IN CONST EFI_STRING Name, IN const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                IN const UINT16* AltCfgId, OUT EFI_STRING* AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);
