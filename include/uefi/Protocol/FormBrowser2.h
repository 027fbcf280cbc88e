// Form Browser2: the interface through which drivers show their forms and, from inside their
// Config Access callbacks, read or change the browser's pending copy of their storage.
#pragma once

#include "uefi/HiiPackages.h"
#include "uefi/Protocol/HiiConfigAccess.h"
#include "uefi/UefiBase.h"

struct EFI_FORM_BROWSER2_PROTOCOL;

struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 32);

typedef EFI_STATUS(EFIAPI* EFI_SEND_FORM2)(IN const EFI_FORM_BROWSER2_PROTOCOL* This, IN EFI_HII_HANDLE* Handles,
                                           IN UINTN HandleCount, IN EFI_GUID* FormSetGuid OPTIONAL,
                                           IN EFI_FORM_ID FormId OPTIONAL,
                                           IN const EFI_SCREEN_DESCRIPTOR* ScreenDimensions OPTIONAL,
                                           OUT EFI_BROWSER_ACTION_REQUEST* ActionRequest OPTIONAL);
// ResultsDataSize is in bytes, the NUL included. RetrieveData TRUE reads the pending values as
// configuration elements (no routing header); FALSE stores the elements in ResultsData.
typedef EFI_STATUS(EFIAPI* EFI_BROWSER_CALLBACK2)(IN const EFI_FORM_BROWSER2_PROTOCOL* This,
                                                  IN OUT UINTN* ResultsDataSize, IN OUT EFI_STRING ResultsData,
                                                  IN BOOLEAN RetrieveData, IN const EFI_GUID* VariableGuid OPTIONAL,
                                                  IN const CHAR16* VariableName OPTIONAL);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2 SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 16);
