/*
 * Lets a driver give readable names for itself and for the controllers and children it manages.
 * The caller picks a language from SupportedLanguages and passes it to either function, which
 * hands back a string.
 */
#pragma once

#include "uefi/UefiSpec.h"

// Component Name (ISO 639-2 codes) and Component Name 2 (RFC 4646 codes) share one layout.
struct EFI_COMPONENT_NAME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_COMPONENT_NAME_GET_DRIVER_NAME)(IN EFI_COMPONENT_NAME2_PROTOCOL* This,
                                                               IN const CHAR8* Language, OUT CHAR16** DriverName);
typedef EFI_STATUS(EFIAPI* EFI_COMPONENT_NAME_GET_CONTROLLER_NAME)(IN EFI_COMPONENT_NAME2_PROTOCOL* This,
                                                                   IN EFI_HANDLE ControllerHandle,
                                                                   IN EFI_HANDLE ChildHandle OPTIONAL,
                                                                   IN const CHAR8* Language,
                                                                   OUT CHAR16** ControllerName);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  // The two protocols differ in this list: ISO 639-2 codes run together in threes ("engfra"),
  // while RFC 4646 codes are split by semicolons ("en;fr").
  const CHAR8* SupportedLanguages;
};
typedef EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME_PROTOCOL;
